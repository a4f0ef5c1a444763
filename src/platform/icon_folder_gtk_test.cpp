// The menu bar's icon as GTK takes it: found in the icon folder by the name the kit
// hands the indicator, loaded as a symbolic icon and painted in the colour asked for,
// the way panels built on GTK (GNOME Shell's is a copy of its loader) show it.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "platform/gtk_test_display.h"
#include "platform/icon_folder.h"
#include "support/temp_dir.h"

namespace zel {
namespace {

constexpr int kSize = 32;

struct Pixel {
  int r, g, b, a;
};

Pixel at(GdkPixbuf* image, int x, int y) {
  const guchar* p = gdk_pixbuf_get_pixels(image) + y * gdk_pixbuf_get_rowstride(image) +
                    x * gdk_pixbuf_get_n_channels(image);
  return {p[0], p[1], p[2], gdk_pixbuf_get_has_alpha(image) ? p[3] : 255};
}

struct Colour {
  int r, g, b;
};

// Within rounding of the colour at partly transparent pixels.
void expectColour(Pixel got, Colour want) {
  EXPECT_NEAR(got.r, want.r, 2);
  EXPECT_NEAR(got.g, want.g, 2);
  EXPECT_NEAR(got.b, want.b, 2);
}

// Points of the mark at 32×32: on the fainter card, on the frame, inside the frame.
struct Probe {
  const char* where;
  int x, y;
  int alpha;  // opacity painted there
};
constexpr Probe kProbes[] = {{"card", 6, 16, 140}, {"frame", 10, 16, 255}, {"inside the frame", 16, 16, 0}};

TEST(IconFolderGtk, TheProgramsIconIsPaintedInThePanelsColourOrElseGrey) {
  if (!gtkTestDisplay()) GTEST_SKIP() << "no X display (Xvfb) to be had";
  std::ifstream in(ZEL_TRAY_ICON_SVG, std::ios::binary);
  std::vector<std::uint8_t> svg{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  ASSERT_FALSE(svg.empty()) << ZEL_TRAY_ICON_SVG;
  testkit::TempDir base("icons");
  IconFolder icons(base.string());
  ASSERT_TRUE(icons.replace(svg, [] {}));

  GtkIconTheme* theme = gtk_icon_theme_new();
  gtk_icon_theme_append_search_path(theme, icons.path().c_str());
  GtkIconInfo* info = gtk_icon_theme_lookup_icon(theme, icons.name().c_str(), kSize, GTK_ICON_LOOKUP_FORCE_SIZE);
  ASSERT_NE(info, nullptr) << icons.name();
  EXPECT_TRUE(gtk_icon_info_is_symbolic(info));
  const GdkRGBA panelText = {1, 0.5, 0, 1};
  GError* error = nullptr;
  GdkPixbuf* painted = gtk_icon_info_load_symbolic(info, &panelText, nullptr, nullptr, nullptr, nullptr, &error);
  ASSERT_NE(painted, nullptr) << error->message;
  // Where nothing recolours it, as a plain image.
  GdkPixbuf* plain = gdk_pixbuf_new_from_file_at_size(gtk_icon_info_get_filename(info), kSize, kSize, &error);
  ASSERT_NE(plain, nullptr) << error->message;

  for (const Probe& p : kProbes) {
    SCOPED_TRACE(p.where);
    Pixel got = at(painted, p.x, p.y), grey = at(plain, p.x, p.y);
    EXPECT_NEAR(got.a, p.alpha, 8);
    EXPECT_NEAR(grey.a, p.alpha, 8);
    if (p.alpha == 0) continue;
    expectColour(got, {255, 128, 0});
    expectColour(grey, {0x76, 0x76, 0x76});
  }
  g_object_unref(plain);
  g_object_unref(painted);
  g_object_unref(info);
  g_object_unref(theme);
}

}  // namespace
}  // namespace zel
