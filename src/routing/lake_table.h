// Kernels of a lake on the grid: the bands of its water-level-volume table, the volume of water
// above the lake's cells at a level, the table itself, the interpolation on a falling column of
// the table, the test that two cells share the full level and the tracer of the water ponded on a
// lake cell. Plain numbers, no element or grid.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The steps of a table below the full level: 0.01 m steps over the top 4 m, 0.02 m steps over the
// next 10 m and 0.05 m steps below; a depth below 4 m has only fine steps (at least one).
struct LakeTableBands {
  int32_t fine = 0;
  int32_t medium = 0;
  int32_t coarse = 0;
  int32_t Count() const { return fine + medium + coarse + 1; }
};

// The bands of a lake of depth (top - bottom, m) above 0.
LakeTableBands LakeBandsForDepth(double depth);

// Volume (m3) of water at level over cells of the given elevations (m, in row order) of cellArea
// (m2) each: the cells below the level count with their depth.
double LakeVolumeAtLevel(const std::vector<double>& elevations, double cellArea, double level);

// The table of a lake with the full level top and the bottom (depth above 0): levels falling from
// top by the bands, then the bottom with volume 0; volumes by LakeVolumeAtLevel.
void BuildLakeTable(double top, double bottom, const std::vector<double>& elevations, double cellArea,
                    std::vector<double>& levels, std::vector<double>& volumes);

// The value of r at x on the falling column s (count entries, at least 2): linear between the two
// entries around x, extended by the first segment above s[0] and by the last below the end. A
// segment of two equal entries of s gives r at its upper entry.
double InterpolateLakeTable(const std::vector<double>& s, const std::vector<double>& r, double x);

// True when a cell's full level (DEM + ponding depth, m) equals the lake's first one within 0.01 m;
// 1e-9 m more are allowed for the rounding of the sum.
bool SameLakeFullLevel(double first, double level);

// The tracer of a lake cell's pond as the soil column keeps it: an evaporating tracer as its
// concentration, a non-evaporating one as its mass (concentration x mm of water), which stays
// behind when the pond dries.

// The mass (concentration x m3) of a cell of cellArea m2 whose pond of pondingMm holds value; a
// concentration counts only on a wet cell, a mass also on a dry one.
double PondTracerMass(double value, double pondingMm, double cellArea, bool asMass);
// The value a pond of pondingMm takes at concentration.
double PondTracerValue(double concentration, double pondingMm, bool asMass);
// The grid of the ponds' tracer values on the lake cells that the discharge routing exchanges with
// the soil (tracer 1..9).
std::string LakeTracerGridName(int32_t tracer);
