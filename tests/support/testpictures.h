#ifndef VRZ_TEST_TESTPICTURES_H
#define VRZ_TEST_TESTPICTURES_H

// Pictures drawn in code for the texture import's tests and benchmarks: width x height pixels of
// red, green, blue and straight alpha, one byte each, rows packed. The same arguments always give
// the same bytes.

#include <QtGlobal>

#include <vector>

namespace testpictures {

// Like a photo: smooth gradients of every hue with fine noise on top. Opaque.
std::vector<quint8> photo(int width, int height);
// Hard edges and small text: flat shapes, one- and two-pixel lines and rows of 5 x 7 letters in
// several colours. Opaque.
std::vector<quint8> edgesAndText(int width, int height);
// Colour gradients under a soft alpha (a wide glow that fades out) in the left three quarters, and
// a region of one-bit alpha (discs and bars that are either transparent or opaque) in the rest.
std::vector<quint8> softAndHardAlpha(int width, int height);
// Where softAndHardAlpha's one-bit region begins: every column from here on has alpha 0 or 255.
int hardAlphaStart(int width);

} // namespace testpictures

#endif
