/*
 * Stateless text helpers that turn std::string values into the forms search, display and URLs
 * need. Input is read as UTF-8 wherever it passes through QString.
 */
#include "app/look/RNVStringUtils.h"

#include <QFileInfo>
#include <QUrl>

#include <algorithm>

std::string replaceSingleQuote(const std::string& text) {
    std::string out = text;
    std::replace(out.begin(), out.end(), '\'', '"');
    return out;
}

QString qTextOf(const std::optional<std::string>& text) { return text ? QString::fromStdString(*text) : QString(); }

std::string removeAllAccents(const std::string& text) {
    const QString decomposed = QString::fromStdString(text).normalized(QString::NormalizationForm_D);
    std::string out;
    out.reserve(decomposed.size());
    for (int i = 0; i < decomposed.size(); ++i) {
        const QChar c = decomposed.at(i);
        // Decomposition has split "é" into "e" and a combining accent, so dropping the mark leaves
        // the plain letter.
        if (c.category() == QChar::Mark_NonSpacing) continue;  // the accent of the letter before
        if (c.unicode() < 0x80) {
            out.push_back(static_cast<char>(c.unicode()));
            continue;
        }
        // A character above U+FFFF takes two UTF-16 units; skipping the second gives one "?"
        // instead of two.
        if (c.isHighSurrogate() && i + 1 < decomposed.size() && decomposed.at(i + 1).isLowSurrogate()) ++i;
        out.push_back('?');
    }
    return out;
}

// Only the space character counts as blank: a lone tab is still searched.
bool shouldSearch(const std::string& text) { return text.find_first_not_of(' ') != std::string::npos; }

std::string createAbsoluteString(const std::string& path) {
    if (path.empty()) return std::string();
    const QFileInfo info(QString::fromStdString(path));
    QString absolute = info.absoluteFilePath();
    // isDir() is false for a path that does not exist, so such a path gets no slash added.
    if (info.isDir() && !absolute.endsWith(QLatin1Char('/'))) absolute += QLatin1Char('/');
    return QUrl::fromLocalFile(absolute).toString(QUrl::FullyEncoded).toStdString();
}
