/*
 * Supplies one fixed attribute, the version number under "k", which the manager sets over the user
 * settings in a ping.
 */
#include "crosspromo/CVCrossSelling2DeveloperInfoProviderImp.h"

std::shared_ptr<CVCrossSelling2DeveloperInfoProviderImp> CVCrossSelling2DeveloperInfoProviderImp::create() {
    return std::make_shared<CVCrossSelling2DeveloperInfoProviderImp>();
}

platform::PlistDictionary CVCrossSelling2DeveloperInfoProviderImp::developerSettings() {
    return {{"k", sdkVersion()}};
}
