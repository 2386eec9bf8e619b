// cairo, fontconfig and freetype as the drawing and text code calls them: opened on first use.
#pragma once

#include "base/lazy_library.h"

#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

namespace vkr {

// clang-format off
#define VKR_CAIRO_FUNCTIONS(X)                                                                              \
    X(cairo_arc) X(cairo_arc_negative) X(cairo_close_path) X(cairo_copy_path) X(cairo_copy_path_flat)        \
    X(cairo_create) X(cairo_curve_to) X(cairo_destroy) X(cairo_fill) X(cairo_image_surface_create)           \
    X(cairo_image_surface_get_data) X(cairo_image_surface_get_stride) X(cairo_line_to) X(cairo_move_to)      \
    X(cairo_new_sub_path) X(cairo_path_destroy) X(cairo_rectangle) X(cairo_restore) X(cairo_save)            \
    X(cairo_scale) X(cairo_set_antialias) X(cairo_set_dash) X(cairo_set_fill_rule) X(cairo_set_line_cap)     \
    X(cairo_set_line_join) X(cairo_set_line_width) X(cairo_set_miter_limit) X(cairo_set_tolerance)           \
    X(cairo_stroke) X(cairo_surface_destroy) X(cairo_surface_flush) X(cairo_translate)

#define VKR_FONTCONFIG_FUNCTIONS(X)                                                                         \
    X(FcConfigSubstitute) X(FcDefaultSubstitute) X(FcFontList) X(FcFontMatch) X(FcFontSetDestroy) X(FcInit) \
    X(FcObjectSetBuild) X(FcObjectSetDestroy) X(FcPatternAddInteger) X(FcPatternAddString)                  \
    X(FcPatternCreate) X(FcPatternDestroy) X(FcPatternGetInteger) X(FcPatternGetString)

#define VKR_FREETYPE_FUNCTIONS(X)                                                                           \
    X(FT_Done_Face) X(FT_Get_Char_Index) X(FT_Get_Sfnt_Table) X(FT_Init_FreeType) X(FT_Load_Char)           \
    X(FT_New_Face) X(FT_Set_Pixel_Sizes) X(FT_Set_Transform)
// clang-format on

struct CairoLib {
    VKR_CAIRO_FUNCTIONS(VKR_LAZY_MEMBER)
};
struct FontconfigLib {
    VKR_FONTCONFIG_FUNCTIONS(VKR_LAZY_MEMBER)
};
struct FreetypeLib {
    VKR_FREETYPE_FUNCTIONS(VKR_LAZY_MEMBER)
};

// Each loads its library the first time any thread asks.
const CairoLib& cairoLib();
const FontconfigLib& fontconfigLib();
const FreetypeLib& freetypeLib();

} // namespace vkr
