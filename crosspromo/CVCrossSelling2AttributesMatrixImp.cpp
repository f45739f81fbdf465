/*
 * Answers which attribute keys to send with a ping kind, from a table that is passed in, read from
 * matrix.plist or built in. Each source goes through internalUpdateWithDictionary, which checks
 * the id and replaces the table as a whole. A passed-in table is then saved, so the next create()
 * starts from it. After reset() the table is unset, and the next key lookup loads it again.
 */
#include "crosspromo/CVCrossSelling2AttributesMatrixImp.h"

#include "crosspromo/CVCrossSelling2Files.h"

#include <algorithm>

using platform::PlistDictionary;
using platform::PlistValue;

namespace {

// Per ping kind: 1 = send the attribute, 0 = do not; a missing key is not sent either.
constexpr char kDefaultMatrix[] = R"({"mx": {"id": 5, "data": [{
    "pi": {"a":1,"ai":1,"at":1,"c":1,"dm":1,"dp":1,"dt":1,"g":1,"i":1,"k":1,"l":1,"lc":1,"m":0,"mb":0,"mt":0,"oi":1,"ot":1,"ou":1,"p":1,"q":1,"s":1,"tk":0,"to":1,"ts":1,"tt":0,"u":1},
    "pk": {"a":1,"ai":0,"at":0,"c":0,"dm":0,"dp":0,"dt":0,"g":1,"i":1,"k":1,"l":0,"lc":0,"m":0,"mb":0,"mt":0,"oi":0,"ot":0,"ou":1,"p":1,"q":0,"s":1,"tk":1,"to":0,"ts":1,"tt":0,"u":0},
    "ps": {"a":1,"ai":1,"at":1,"c":1,"dm":1,"dp":0,"dt":1,"g":1,"i":1,"k":1,"l":1,"lc":1,"m":0,"mb":0,"mt":0,"oi":0,"ot":0,"ou":0,"p":1,"q":0,"s":1,"tk":0,"to":0,"ts":1,"tt":0,"u":0},
    "pt": {"a":1,"ai":1,"at":1,"c":0,"dm":0,"dp":0,"dt":0,"g":1,"i":1,"k":1,"l":0,"lc":0,"m":1,"mb":1,"mt":1,"oi":0,"ot":0,"ou":0,"p":1,"q":0,"s":1,"tk":0,"to":0,"ts":1,"tt":1,"u":0},
    "pu": {"a":1,"ai":1,"at":1,"c":1,"dm":1,"dp":0,"dt":1,"g":1,"i":1,"k":1,"l":1,"lc":1,"m":0,"mb":0,"mt":0,"oi":1,"ot":1,"ou":1,"p":1,"q":1,"s":1,"tk":1,"to":1,"ts":1,"tt":0,"u":1},
    "pg": {"a":1,"ai":1,"at":1,"c":1,"dm":1,"dp":0,"dt":1,"g":1,"gi":1,"i":1,"k":1,"l":1,"lc":1,"m":0,"mb":0,"mt":0,"oi":0,"ot":0,"ou":0,"p":1,"q":0,"s":1,"tk":0,"to":0,"ts":1,"tt":0,"u":0}
}]}})";

// The kinds of a matrix taken from outside: only dictionaries of writable keys, so that a wrong
// shape acts as a missing entry and matrix.plist can always be written.
PlistDictionary checkedAttributes(const PlistValue* data) {
    PlistDictionary attributes;
    const PlistValue::Array* list = data ? data->array() : nullptr;
    // Only the first element of "data" is used. If it isn't a dictionary, the result is an empty
    // table and not the default one, so each ping kind then yields no keys.
    if (!list || list->empty() || !list->front().dictionary()) return attributes;
    for (const auto& [kind, entry] : *list->front().dictionary())
        if (entry.dictionary() && cvcs2::isWritableText(kind) && cvcs2::isWritableValue(entry)) attributes.set(kind, entry);
    return attributes;
}

}  // namespace

std::shared_ptr<CVCrossSelling2AttributesMatrixImp> CVCrossSelling2AttributesMatrixImp::create() {
    auto matrix = std::make_shared<CVCrossSelling2AttributesMatrixImp>();
    matrix->loadMatrix();
    return matrix;
}

PlistDictionary CVCrossSelling2AttributesMatrixImp::defaultMatrix() {
    // The parse result is dereferenced unchecked, so kDefaultMatrix must stay valid JSON with an
    // object at the top. It is parsed once, and callers get copies.
    static const PlistDictionary parsed = *cvcs2::plistFromJsonText(kDefaultMatrix)->dictionary();
    return parsed;
}

std::vector<std::string> CVCrossSelling2AttributesMatrixImp::attributeKeysForPingType(
    const std::string& pingType, const PlistDictionary& baseAttributes) {
    if (!m_attributes) loadMatrix();
    // The table can still be unset after loading, when the stored file holds no "mx" dictionary.
    const PlistValue* entry = m_attributes ? m_attributes->find(pingType) : nullptr;
    if (!entry || !entry->dictionary()) return {};
    std::vector<std::string> keys;
    // With the built-in table, "pk" gives the nine keys a, g, i, k, ou, p, s, tk and ts, plus "mx"
    // if baseAttributes holds it.
    for (const auto& [key, value] : *entry->dictionary())
        if (cvcs2::integerValue(&value) == 1) keys.push_back(key);
    addRequiredAttributesToActivatedAttributes(keys, baseAttributes);
    return keys;
}

bool CVCrossSelling2AttributesMatrixImp::updateWithDictionary(const PlistDictionary& dictionary, const std::string& mxKey) {
    // False means there was no dictionary under mxKey and nothing changed. True doesn't mean the
    // given table was taken: with an id below the minimum the default replaced it.
    if (!internalUpdateWithDictionary(dictionary, mxKey)) return false;
    saveMatrix();
    return true;
}

void CVCrossSelling2AttributesMatrixImp::loadMatrix() {
    auto stored = cvcs2::readDictionaryFile(localMatrixPath());
    internalUpdateWithDictionary(stored ? *stored : defaultMatrix(), "mx");
}

bool CVCrossSelling2AttributesMatrixImp::internalUpdateWithDictionary(const PlistDictionary& dictionary,
                                                                      const std::string& mxKey) {
    const PlistValue* mx = dictionary.find(mxKey);
    if (!mx || !mx->dictionary()) return false;
    const PlistValue* id = mx->dictionary()->find("id");
    // An id that is neither a number nor a writable string becomes 0, so that saveMatrix() can
    // write it.
    m_identifier = id && (id->integer() || id->real() || (id->string() && cvcs2::isWritableText(*id->string())))
                       ? *id
                       : PlistValue(int64_t{0});
    if (cvcs2::integerValue(id) >= kMinimumIdentifier) {
        m_attributes = checkedAttributes(mx->dictionary()->find("data"));
        return true;
    }
    // Runs this method again with the built-in id 5, which also overwrites m_identifier.
    // kMinimumIdentifier must not rise above 5, or the call would repeat without end.
    internalUpdateWithDictionary(defaultMatrix(), "mx");
    saveMatrix();
    return true;
}

void CVCrossSelling2AttributesMatrixImp::saveMatrix() {
    PlistDictionary mx{{"id", m_identifier}, {"data", PlistValue::Array{m_attributes.value_or(PlistDictionary())}}};
    // Written under "mx" whatever mxKey the table came with, because loadMatrix() looks for that
    // key.
    cvcs2::writeDictionaryFile(localMatrixPath(), PlistDictionary{{"mx", std::move(mx)}});
}

void CVCrossSelling2AttributesMatrixImp::addRequiredAttributesToActivatedAttributes(std::vector<std::string>& activated,
                                                                                    const PlistDictionary& baseAttributes) {
    if (baseAttributes.contains("mx") && std::find(activated.begin(), activated.end(), "mx") == activated.end())
        activated.push_back("mx");
}

void CVCrossSelling2AttributesMatrixImp::updateMatrixWithActivatedAttribute(const std::string& attribute,
                                                                            const std::string& pingType) {
    if (!m_attributes) return;
    // The pointer leads into m_attributes, so the change is made in place. It isn't saved here,
    // and an unknown ping kind isn't added.
    if (PlistValue* entry = m_attributes->find(pingType); entry && entry->dictionary())
        entry->dictionary()->set(attribute, int64_t{1});
}

void CVCrossSelling2AttributesMatrixImp::updateMatrixWithDeactivatedAttribute(const std::string& attribute,
                                                                              const std::string& pingType) {
    if (!m_attributes) return;
    // A 0 has the same effect as a missing key, since attributeKeysForPingType() takes only keys
    // set to 1.
    if (PlistValue* entry = m_attributes->find(pingType); entry && entry->dictionary())
        entry->dictionary()->set(attribute, int64_t{0});
}

void CVCrossSelling2AttributesMatrixImp::reset() {
    cleanLocalStorage();
    // Leaving the table unset makes the next lookup call loadMatrix(), which takes the default
    // once the file is gone.
    m_attributes.reset();
}

std::filesystem::path CVCrossSelling2AttributesMatrixImp::localStoragePath() { return cvcs2::libraryFolder(); }

std::filesystem::path CVCrossSelling2AttributesMatrixImp::localMatrixPath() { return localStoragePath() / "matrix.plist"; }

void CVCrossSelling2AttributesMatrixImp::cleanLocalStorage() {
    std::error_code ec;
    std::filesystem::remove(localMatrixPath(), ec);
}
