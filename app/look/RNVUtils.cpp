/*
 * Calls a palette dark when its window colour's lightness, from 0 to 255, is below 128.
 */
#include "app/look/RNVUtils.h"

#include <QGuiApplication>
#include <QPalette>

bool RNVUtils::isDarkPalette(const QPalette& palette) {
    return palette.color(QPalette::Window).lightness() < 128;
}

bool RNVUtils::isDarkModeActive() { return isDarkPalette(QGuiApplication::palette()); }
