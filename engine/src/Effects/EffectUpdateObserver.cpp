#include "Engine/EffectUpdateObserver.h"

#include "Engine/EffectManager.h"
#include "foundation/Storage.h"

void EffectUpdateManager::AddObserver(EffectUpdateObserver *observer) {
    m_places.emplace(observer, m_observers.insert(m_observers.end(), observer));
}

void EffectUpdateManager::RemoveObserver(EffectUpdateObserver *observer) {
    const auto places = m_places.equal_range(observer);
    for (auto place = places.first; place != places.second; ++place)
        m_observers.erase(place->second);
    m_places.erase(places.first, places.second);
}

void EffectUpdateManager::NotifyAll(const std::shared_ptr<Effect> &effect) {
    for (EffectUpdateObserver *observer : m_observers)
        observer->OnEffectUpdate(effect);
}

EffectUpdateObserver::EffectUpdateObserver() {
    EffectManager::GetInstance(Storage::GetMainStorage())->AddObserver(this);
}

EffectUpdateObserver::EffectUpdateObserver(const EffectUpdateObserver &) {
    EffectManager::GetInstance(Storage::GetMainStorage())->AddObserver(this);
}

EffectUpdateObserver::~EffectUpdateObserver() {
    // A manager that is gone (destroyed, or at program exit) lists nobody, so
    // there is nothing to remove and no reason to make a new one.
    if (EffectManager *manager = EffectManager::PeekInstance())
        manager->RemoveObserver(this);
}
