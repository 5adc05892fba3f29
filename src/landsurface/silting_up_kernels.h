// Cell kernels of the soil surface sealing: grain size, time since tillage, rain pause, rain energy,
// the built-in infiltration capacity of a sealing surface and the direct runoff it leaves.
#pragma once

#include <cstdint>

// Parameters of the built-in formulas: A the initial infiltration rate, B to D the final rate, E to
// H the decay coefficient (the disposition to silting up). The defaults are those of method 1.
struct SiltingUpParameters {
  double A = 65;
  double B = 12.2;
  double C = 0.52;
  double D = -0.64;
  double E = 0.013;
  double F = -1.03;
  double G = 0.7;
  double H = -0.19;
};

// The coefficients of one cell and step.
struct SealingCoefficients {
  double disposition = 0;        // decay coefficient of the capacity per unit of kinetic energy
  double finalRate = 0;          // I_inf, mm/h
  double initialRate = 0;        // I_0, mm/h
  double energyPerMillimetre = 0;  // e, kinetic energy of the rain per mm
};

// Mean grain size in micrometres (geometric mean of the fraction classes).
double MeanGrainSize(double sand, double silt, double clay, double stones1, double stones2, double stones3,
                     double stones4);

// Days since the last tillage at day of the year julianDay; days[1..count] the tillage days in
// ascending order and days[0] = days[count] - 366. 0 without tillage days (count 0); 0.3 on a
// tillage day.
double TimeSinceTillage(int32_t julianDay, int32_t count, const int32_t* days);

// The rain pause in days after a step of the given length (minutes) and intensity (mm/h).
double NextRainPause(double pause, double intensity, double minutes);

// Kinetic energy of rain per mm at an intensity in mm/h.
double RainEnergy(double intensity);

// The built-in coefficients (methods 1 and 2).
SealingCoefficients BuiltInCoefficients(const SiltingUpParameters& parameters, double grainSize, double sand,
                                        double timeSinceTillage, double intensity);

// The kinetic energy accumulated on the surface: this step's rain on the uncovered part, plus the
// previous value while the rain pause is shorter than the minimum. 0 without tillage.
double KineticEnergy(double intensity, double energyPerMillimetre, double cover, double minutes,
                     double timeSinceTillage, double previous, bool keepsPrevious);

// The infiltration capacity of the step in mm.
double InfiltrationCapacity(double finalRate, double initialRate, double disposition, double kineticEnergy,
                            double minutes);

// The water at the surface of one cell: the step's input and the surface storage, both taking the sum;
// the direct runoff is what exceeds the capacity (none without tillage days).
struct SurfaceWater {
  double input = 0;
  double storage = 0;
  double runoff = 0;
};
SurfaceWater SealingRunoff(double input, double storage, double capacity, bool hasTillage);

// The tracer of the water at the surface of one cell in a step, as concentrations: the surface
// storage's water (storage mm at storageConcentration) and the step's input (input mm at
// inputConcentration) mix; the runoff leaves at the mixed concentration, of a non-evaporating tracer
// at most maxConc when that is above 0 (0 or less: no limit), and the water that goes on to the soil
// (the rest of the water) carries the rest of the load. With no water going on the runoff takes all.
struct SurfaceTracer {
  double held = 0;    // the mixed water's; the storage concentration when no water is held
  double runoff = 0;  // of the runoff; 0 without runoff
  double soil = 0;    // of the water going on to the soil; 0 without such water
};
SurfaceTracer SealingTracer(double storageConcentration, double storage, double inputConcentration,
                            double input, double runoff, double maxConc, bool evaporating);
