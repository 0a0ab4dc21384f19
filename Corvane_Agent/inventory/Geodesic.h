#pragma once

#include <numbers>

// Distances on the WGS-84 ellipsoid, as location services measure them between two positions.
namespace corvane::inventory {

// An angle in degrees, in radians.
inline double radians(double degrees) {
    return degrees * std::numbers::pi / 180;
}

// Metres along the shortest path on the WGS-84 ellipsoid between two positions given in degrees,
// by Vincenty's inverse formula (well under a millimetre off at the distances a tracker compares).
// Nearly antipodal pairs, where the formula does not converge, take the great-circle distance.
double geodesicDistance(double latitude1, double longitude1, double latitude2, double longitude2);

}  // namespace corvane::inventory
