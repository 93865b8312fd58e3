#include "Engine/EffectUpdateObserver.h"

#include "Engine/EffectManager.h"
#include "foundation/Storage.h"

void EffectUpdateManager::AddObserver(EffectUpdateObserver *observer) {
    m_observers.push_back(observer);
}

void EffectUpdateManager::RemoveObserver(EffectUpdateObserver *observer) {
    m_observers.remove(observer);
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
