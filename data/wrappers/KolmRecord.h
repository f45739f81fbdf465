#pragma once

#include "data/model/DataModel.h"
#include "data/wrappers/KolmStreamableObject.h"

// A recording the user made of a station (musicID 0) or of a chart song.
class KolmRecord : public KolmScrubbableObject {
public:
    static std::shared_ptr<KolmRecord> create() { return std::shared_ptr<KolmRecord>(new KolmRecord); }
    static std::shared_ptr<KolmRecord> createFromRecord(const RNV::Data::Record& record);

    KOLM_PROPERTY(std::optional<std::string>, fileName, setFileName)
    // Date text as stored.
    KOLM_PROPERTY(std::optional<std::string>, recordDate, setRecordDate)
    KOLM_PROPERTY(std::optional<int64_t>, musicID, setMusicID)

    bool isRegisterable() const override { return true; }
    std::optional<std::string> classDescription() const override { return "Record"; }
    std::string className() const override { return "KolmRecord"; }
    std::string description() const override;

protected:
    KolmRecord() = default;
};
