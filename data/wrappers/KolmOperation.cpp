/*
 * Copies one row of the operations log into a new wrapper, without converting or checking its four
 * numbers.
 */
#include "data/wrappers/KolmOperation.h"

std::shared_ptr<KolmOperation> KolmOperation::createFromOperation(const RNV::Data::Operation& operation) {
    auto object = create();
    object->setObjectID(operation.object_id);
    object->setObjectType(operation.object_type);
    object->setOperationType(operation.operation_type);
    object->setTimestamp(operation.timestamp);
    return object;
}
