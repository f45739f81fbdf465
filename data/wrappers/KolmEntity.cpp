/*
 * Turns a stored selection into a shared wrapper, field by field, and renders a wrapper's type and
 * subtype as text.
 */
#include "data/wrappers/KolmEntity.h"

using kolm::describe;

std::shared_ptr<KolmEntity> KolmEntity::createFromEntity(const RNV::Data::Entity& entity) {
    auto object = create();
    object->setObjectID(entity.id);
    object->setType(entity.type);
    object->setSubtype(entity.subtype);
    return object;
}

std::string KolmEntity::description() const {
    return kolm::join({"<", className(), " type = ", describe(type()), ", subtype=", describe(subtype()), ">"});
}
