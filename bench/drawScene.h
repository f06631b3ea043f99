// drawScene.h --
//
// The scene both drawing benchmarks paint: 10^4 circles of radius 5 to 50
// and a 10^4-vertex star polygon in a 2000 x 2000 picture, from one fixed
// random sequence.

#ifndef DRAW_SCENE_H
#define DRAW_SCENE_H

#include <cmath>
#include <cstdint>
#include <vector>

namespace drawscene {

const int W = 2000, H = 2000;
const int numCircles = 10000, numVertices = 10000;

struct Circle {
    double x, y, r;
    uint32_t argb;
};

inline double Next(uint32_t &seed)
{
    seed = seed * 1664525u + 1013904223u;
    return (seed >> 8) / 16777216.0;
}

inline std::vector<Circle> Circles()
{
    std::vector<Circle> out;
    uint32_t seed = 12345;
    for (int i = 0; i < numCircles; i++) {
        Circle c;
        c.x = Next(seed) * W;
        c.y = Next(seed) * H;
        c.r = 5.0 + Next(seed) * 45.0;
        uint32_t rgb = (uint32_t)(Next(seed) * 16777215.0);
        c.argb = 0xC0000000u | rgb;
        out.push_back(c);
    }
    return out;
}

inline std::vector<double> Polygon()
{
    std::vector<double> xy;
    uint32_t seed = 777;
    for (int i = 0; i < numVertices; i++) {
        double a = 2.0 * M_PI * i / numVertices;
        double r = 200.0 + Next(seed) * 750.0;
        xy.push_back(1000.0 + r * std::cos(a));
        xy.push_back(1000.0 + r * std::sin(a));
    }
    return xy;
}

} // namespace drawscene

#endif
