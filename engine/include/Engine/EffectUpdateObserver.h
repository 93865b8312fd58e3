#pragma once
// Observers of effect rebuilds. Every `EffectUpdateObserver` (materials, the
// scene) registers itself with the effect manager for its whole life; when an
// effect file changes on disk and is rebuilt, the manager tells every observer,
// in registration order. An observer that must run after the others removes
// and adds itself again, which moves it to the end of the list. Each entry's
// place is kept by observer, so adding and removing cost the logarithm of the
// observers, however many materials a scene makes.

#include <list>
#include <map>
#include <memory>

class Effect;
class EffectUpdateObserver;

class EffectUpdateManager {
public:
    // Appends the observer, also when it is listed already.
    virtual void AddObserver(EffectUpdateObserver *observer);
    // Removes every entry of the observer.
    virtual void RemoveObserver(EffectUpdateObserver *observer);
    // Tells every listed observer, first registered first. Observers must not
    // be created or destroyed from inside `OnEffectUpdate`.
    virtual void NotifyAll(const std::shared_ptr<Effect> &effect);

    const std::list<EffectUpdateObserver *> &GetObservers() const { return m_observers; }

protected:
    ~EffectUpdateManager() {}

private:
    typedef std::list<EffectUpdateObserver *> ObserverList;

    ObserverList m_observers;
    // Where each observer's entries stand in m_observers.
    std::multimap<const EffectUpdateObserver *, ObserverList::iterator> m_places;
};

class EffectUpdateObserver {
public:
    // Registers with the effect manager of the main storage.
    EffectUpdateObserver();
    virtual ~EffectUpdateObserver();

    virtual void OnEffectUpdate(const std::shared_ptr<Effect> &effect) = 0;

protected:
    EffectUpdateObserver(const EffectUpdateObserver &);
    EffectUpdateObserver &operator=(const EffectUpdateObserver &) { return *this; }
};
