/*
 * Runs the session calls in a fixed order. systemCalls() supplies the real ones, while the
 * delegate passes a set that goes through its platform.
 */
#include "app/RNVPossibleSession.h"

#include "crosspromo/CVCrossSelling2.h"
#include "data/provider/RNVDataProvider.h"

RNVPossibleSession::Calls RNVPossibleSession::systemCalls() {
    Calls calls;
    calls.hintSession = [] { CVCrossSelling2::hintSession(); };
    // No dock badge on this desktop: nothing to clear.
    calls.clearBadge = [] {};
    calls.catalogueRefreshCheck = [](const std::string& codename) {
        RNVDataProvider::sharedInstance()->doNWRequestIfNeededWithServerAppCodename(codename);
    };
    return calls;
}

void RNVPossibleSession::possibleSession() const {
    // Calling an empty std::function throws, so a call that was left unset is skipped.
    if (m_calls.hintSession) m_calls.hintSession();
    if (m_calls.clearBadge) m_calls.clearBadge();
    if (m_calls.catalogueRefreshCheck) m_calls.catalogueRefreshCheck(kServerAppCodeName);
}
