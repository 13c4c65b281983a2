#pragma once

#include <cstdint>
#include <vector>

#include "engines/vrlenk/render/panel_drawing.h"
#include "format_writers/vrlenk_graph_res_writer.h"

// A made-up but plausible interface for the second family's pictures: the panel (scalloped wood with a
// volume groove and five slot wells), its buttons, the knob, the action panel and nine item pictures, as
// GRAPH.RES blobs. Shared by the tests and benchmarks that draw the panel.
namespace velkoran::test {

inline constexpr int kInterfacePictureItems = 9;

// Where the first game draws the panel's pictures.
inline constexpr vrlenk::PanelPositions kFirstGamePanelPositions{362,  514, 744, 514, 251, 465, 412, 504,
                                                                 true, 196, 537, 315, 559, 252, 559};

// The interface's colours (RGB555): 1-16 a wood ramp, 20-27 metal, 30-33 brass, 40-43 red, 50 near black,
// 51 white.
std::vector<std::uint16_t> interface_palette_555();

// Interface blob k (0 pointer, 1 busy pointer, 2 panel background, 3 action panel, 4 knob, 5-13 the
// buttons pressed and normal, 14 the action panel's second picture) over the palette.
std::vector<std::uint8_t> interface_blob(int k, const std::vector<std::uint16_t>& palette);

// Item i (0-8): a 48 x 48 picture with a palette of its own.
std::vector<std::uint8_t> item_blob(int i);

// GRAPH.RES with the 15 interface blobs (interface count 10) and the nine items, ids 1-9.
GraphResSpec interface_graph_res();

}  // namespace velkoran::test
