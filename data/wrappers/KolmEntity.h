/*
 * Carries one selection as a shared object in which each number may be missing. Outside code gets
 * instances through the two factories: one hands out an unfilled object, the other fills it from
 * the data model.
 */
#pragma once

#include "data/model/DataModel.h"
#include "data/wrappers/KolmBase.h"

// One user selection: the selected object's id, its type and subtype (RNV::Data::EntityType,
// RNV::Data::EntitySubtype).
class KolmEntity : public KolmBase {
public:
    // Uses new because std::make_shared cannot reach the protected constructor.
    static std::shared_ptr<KolmEntity> create() { return std::shared_ptr<KolmEntity>(new KolmEntity); }
    static std::shared_ptr<KolmEntity> createFromEntity(const RNV::Data::Entity& entity);

    KOLM_PROPERTY(std::optional<int64_t>, objectID, setObjectID)
    KOLM_PROPERTY(std::optional<int64_t>, type, setType)
    KOLM_PROPERTY(std::optional<int64_t>, subtype, setSubtype)

    bool isRegisterable() const override { return true; }
    // Plain text, not localised.
    std::optional<std::string> classDescription() const override { return "Entity"; }
    std::string className() const override { return "KolmEntity"; }
    std::string description() const override;

protected:
    KolmEntity() = default;
};
