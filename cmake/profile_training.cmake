# Runs an instrumented kalvovzo64 on three two-day windows of the alpine example (a cold winter one
# with frozen soils, a winter one and a summer one: every sub-model and the soil's heat transfer with
# freezing) and on a month of the basic example (the whole model with its own choices of methods, which
# the benchmarks' "full" basin scales up), and copies the counts it leaves beside its objects to the
# same places in the build that compiles with them. Run by the target kalvo_profile
# (src/CMakeLists.txt) as
#   cmake -DPROGRAM=<instrumented kalvovzo64> -DEXAMPLES=<examples> -DWORK=<directory of the runs>
#         -DCOUNTS=<object directory of the instrumented kalvo_core>
#         -DTARGET=<object directory of this build's kalvo_core> -DSTAMP=<file written at the end>
#         -P profile_training.cmake
foreach(name PROGRAM EXAMPLES WORK COUNTS TARGET STAMP)
  if(NOT DEFINED ${name})
    message(FATAL_ERROR "profile_training.cmake: -D${name}=... missing")
  endif()
endforeach()

# Counts of an earlier training would add to those of this one.
file(GLOB_RECURSE old "${COUNTS}/*.gcda")
if(old)
  file(REMOVE ${old})
endif()

# The windows: the example, a name, then first hour, day, month, year, last hour, day, month, year of
# [model_time].
set(windows "alpine:frost:0 10 1 2020 23 11 1 2020" "alpine:winter:0 15 1 2020 23 16 1 2020"
    "alpine:summer:0 10 7 2020 23 11 7 2020" "basic:march:0 1 3 2020 23 31 3 2020")
foreach(window IN LISTS windows)
  string(REPLACE ":" ";" parts "${window}")
  list(GET parts 0 example)
  list(GET parts 1 name)
  list(GET parts 2 times)
  string(REPLACE " " ";" times "${times}")
  set(EXAMPLE "${EXAMPLES}/${example}")
  set(run "${WORK}/${example}-${name}")
  file(REMOVE_RECURSE "${run}")
  file(COPY "${EXAMPLE}/" DESTINATION "${run}")
  # [model_time] holds one value per line, each line starting with its number.
  file(READ "${run}/basin.ctl" text)
  string(FIND "${text}" "[model_time]\n" section)
  if(section LESS 0)
    message(FATAL_ERROR "${EXAMPLE}/basin.ctl: section \"[model_time]\" not found")
  endif()
  math(EXPR section "${section} + 13")
  string(SUBSTRING "${text}" 0 ${section} head)
  string(SUBSTRING "${text}" ${section} -1 tail)
  foreach(number IN LISTS times)
    string(FIND "${tail}" "\n" end)
    if(end LESS 0)
      message(FATAL_ERROR "${EXAMPLE}/basin.ctl: section \"[model_time]\" has fewer than 8 lines")
    endif()
    math(EXPR end "${end} + 1")
    string(SUBSTRING "${tail}" 0 ${end} line)
    string(SUBSTRING "${tail}" ${end} -1 tail)
    string(REGEX REPLACE "^-?[0-9]+" "${number}" line "${line}")
    string(APPEND head "${line}")
  endforeach()
  file(WRITE "${run}/basin.ctl" "${head}${tail}")
  execute_process(COMMAND "${CMAKE_COMMAND}" -E env OMP_NUM_THREADS=1 "${PROGRAM}" basin.ctl -diagfile:Kalvo_Diag.xml
                  WORKING_DIRECTORY "${run}" RESULT_VARIABLE code
                  OUTPUT_FILE "${run}/run.log" ERROR_FILE "${run}/run.log")
  if(NOT code EQUAL 0)
    message(FATAL_ERROR "the training run of the profile (${name} window of ${EXAMPLE}) ended with ${code}: "
      "see ${run}/run.log and ${run}/Kalvo_Diag.xml")
  endif()
endforeach()

file(GLOB_RECURSE counts RELATIVE "${COUNTS}" "${COUNTS}/*.gcda")
if(NOT counts)
  message(FATAL_ERROR "the training runs of the profile left no counts (*.gcda) in ${COUNTS}")
endif()
foreach(file IN LISTS counts)
  get_filename_component(directory "${TARGET}/${file}" DIRECTORY)
  file(COPY "${COUNTS}/${file}" DESTINATION "${directory}")
endforeach()
file(WRITE "${STAMP}" "${counts}\n")
