# Profile-guided compilation of kalvo_core (KALVO_PROFILE_GUIDED), included by src/CMakeLists.txt.
# A second build of the same sources, compiler and flags in <build>/profile-training compiles the
# serial program with counting code (-fprofile-generate); it runs three windows of the alpine example
# and a month of the basic one (cmake/profile_training.cmake), and this build's kalvo_core compiles
# with the counts those runs
# left (-fprofile-use). The counts choose the layout of the code, what is inlined and which loops are
# unrolled; no floating-point operation changes (the build has no -ffast-math), so the program
# writes the same bytes as without them. An MPI build trains a serial program of its own compiler:
# the library's sources are the same for both.
# A change of the sources rebuilds the training program and trains it again before this build
# compiles the changed objects.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  message(FATAL_ERROR "KALVO_PROFILE_GUIDED needs g++ (the compiler is ${CMAKE_CXX_COMPILER_ID}): configure "
    "with -DKALVO_PROFILE_GUIDED=OFF or -DCMAKE_CXX_COMPILER=g++")
endif()
if(KALVO_SANITIZE OR KALVO_THREAD_SANITIZE)
  message(FATAL_ERROR "KALVO_PROFILE_GUIDED excludes KALVO_SANITIZE and KALVO_THREAD_SANITIZE")
endif()

include(ExternalProject)
set(training "${PROJECT_BINARY_DIR}/profile-training")
set(trainingProgram "${training}/src/kalvovzo64")
string(TOUPPER "${CMAKE_BUILD_TYPE}" trainingConfig)
ExternalProject_Add(kalvo_profile_program
  SOURCE_DIR "${PROJECT_SOURCE_DIR}"
  BINARY_DIR "${training}"
  CMAKE_GENERATOR "${CMAKE_GENERATOR}"
  CMAKE_ARGS
    "-DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}"
    "-DCMAKE_CXX_COMPILER=${CMAKE_CXX_COMPILER}"
    # Atomic counters: the row loops' threads may count at once.
    "-DCMAKE_CXX_FLAGS=${CMAKE_CXX_FLAGS} -fprofile-generate -fprofile-update=prefer-atomic"
    "-DCMAKE_CXX_FLAGS_${trainingConfig}=${CMAKE_CXX_FLAGS_${trainingConfig}}"
    "-DKALVO_UNITY_BUILD=${KALVO_UNITY_BUILD}"
    -DKALVO_WITH_MPI=OFF -DKALVO_BUILD_TESTS=OFF -DKALVO_BUILD_BENCH=OFF -DKALVO_PROFILE_GUIDED=OFF
  BUILD_COMMAND "${CMAKE_COMMAND}" --build "${training}" --target kalvovzo64
  BUILD_ALWAYS ON
  BUILD_BYPRODUCTS "${trainingProgram}"
  INSTALL_COMMAND ""
  TEST_COMMAND "")

set(trainingStamp "${training}/trained")
add_custom_command(OUTPUT "${trainingStamp}"
  COMMAND "${CMAKE_COMMAND}" "-DPROGRAM=${trainingProgram}" "-DEXAMPLES=${PROJECT_SOURCE_DIR}/examples"
          "-DWORK=${training}/runs" "-DCOUNTS=${training}/src/CMakeFiles/kalvo_core.dir"
          "-DTARGET=${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/kalvo_core.dir" "-DSTAMP=${trainingStamp}"
          -P "${PROJECT_SOURCE_DIR}/cmake/profile_training.cmake"
  DEPENDS "${trainingProgram}" "${PROJECT_SOURCE_DIR}/cmake/profile_training.cmake"
  COMMENT "Training the profile of kalvo_core on windows of the alpine and the basic example"
  VERBATIM)
add_custom_target(kalvo_profile DEPENDS "${trainingStamp}")
add_dependencies(kalvo_profile kalvo_profile_program)
# The library's objects compile after the training.
add_dependencies(kalvo_core kalvo_profile)
# -fprofile-partial-training: code that the windows do not run is optimised as without counts, not
# for size.
target_compile_options(kalvo_core PRIVATE -fprofile-use -fprofile-partial-training)
