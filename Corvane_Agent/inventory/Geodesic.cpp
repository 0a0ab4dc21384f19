#include "Corvane_Agent/inventory/Geodesic.h"

#include <cmath>
#include <numbers>

#include "Corvane_Agent/inventory/RegionMonitor.h"

namespace corvane::inventory {

namespace {

constexpr double kSemiMajorAxis = 6378137.0;
constexpr double kFlattening = 1 / 298.257223563;
constexpr double kSemiMinorAxis = (1 - kFlattening) * kSemiMajorAxis;
constexpr int kMaxIterations = 200;
constexpr double kConvergence = 1e-12;

}  // namespace

double geodesicDistance(double latitude1, double longitude1, double latitude2, double longitude2) {
    const double L = radians(longitude2 - longitude1);
    const double U1 = std::atan((1 - kFlattening) * std::tan(radians(latitude1)));
    const double U2 = std::atan((1 - kFlattening) * std::tan(radians(latitude2)));
    const double sinU1 = std::sin(U1);
    const double cosU1 = std::cos(U1);
    const double sinU2 = std::sin(U2);
    const double cosU2 = std::cos(U2);

    double lambda = L;
    for (int iteration = 0; iteration < kMaxIterations; ++iteration) {
        const double sinLambda = std::sin(lambda);
        const double cosLambda = std::cos(lambda);
        const double sinSigma =
            std::hypot(cosU2 * sinLambda, cosU1 * sinU2 - sinU1 * cosU2 * cosLambda);
        if (sinSigma == 0) {
            return 0;  // the same point
        }
        const double cosSigma = sinU1 * sinU2 + cosU1 * cosU2 * cosLambda;
        const double sigma = std::atan2(sinSigma, cosSigma);
        const double sinAlpha = cosU1 * cosU2 * sinLambda / sinSigma;
        const double cosSqAlpha = 1 - sinAlpha * sinAlpha;
        // On the equator cos²α is 0 and the term vanishes.
        const double cos2SigmaM = cosSqAlpha == 0 ? 0 : cosSigma - 2 * sinU1 * sinU2 / cosSqAlpha;
        const double C = kFlattening / 16 * cosSqAlpha * (4 + kFlattening * (4 - 3 * cosSqAlpha));
        const double previous = lambda;
        lambda =
            L + (1 - C) * kFlattening * sinAlpha *
                    (sigma + C * sinSigma *
                                 (cos2SigmaM + C * cosSigma * (-1 + 2 * cos2SigmaM * cos2SigmaM)));
        if (std::abs(lambda - previous) < kConvergence) {
            const double uSq = cosSqAlpha *
                               (kSemiMajorAxis * kSemiMajorAxis - kSemiMinorAxis * kSemiMinorAxis) /
                               (kSemiMinorAxis * kSemiMinorAxis);
            const double A = 1 + uSq / 16384 * (4096 + uSq * (-768 + uSq * (320 - 175 * uSq)));
            const double B = uSq / 1024 * (256 + uSq * (-128 + uSq * (74 - 47 * uSq)));
            const double deltaSigma =
                B * sinSigma *
                (cos2SigmaM + B / 4 *
                                  (cosSigma * (-1 + 2 * cos2SigmaM * cos2SigmaM) -
                                   B / 6 * cos2SigmaM * (-3 + 4 * sinSigma * sinSigma) *
                                       (-3 + 4 * cos2SigmaM * cos2SigmaM)));
            return kSemiMinorAxis * A * (sigma - deltaSigma);
        }
    }
    return greatCircleDistance(latitude1, longitude1, latitude2, longitude2);
}

}  // namespace corvane::inventory
