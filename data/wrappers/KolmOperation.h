/*
 * Carries one logged operation as numbers that may each be missing. The class does not derive from
 * KolmBase, so it cannot be passed where a KolmBase is expected and inherits no description().
 */
#pragma once

#include "data/model/DataModel.h"
#include "data/wrappers/KolmBase.h"

// One row of the operations log.
class KolmOperation {
public:
    static std::shared_ptr<KolmOperation> create() { return std::shared_ptr<KolmOperation>(new KolmOperation); }
    static std::shared_ptr<KolmOperation> createFromOperation(const RNV::Data::Operation& operation);

    KOLM_PROPERTY(std::optional<int64_t>, objectID, setObjectID)
    KOLM_PROPERTY(std::optional<int64_t>, operationType, setOperationType)
    KOLM_PROPERTY(std::optional<int64_t>, objectType, setObjectType)
    KOLM_PROPERTY(std::optional<int64_t>, timestamp, setTimestamp)

protected:
    KolmOperation() = default;
};
