/*
 * Builds a font from the family fallback list, sized in pixels.
 */
#include "app/look/RNVConstants.h"

QFont RNVConstants::defaultFont(int pixelSize) {
    QFont font;
    font.setFamilies(defaultFontFamilies());
    font.setPixelSize(pixelSize);
    return font;
}
