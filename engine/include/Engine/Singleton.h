#pragma once
// Module-wide single objects of the engine.
//
// `SingletonHolder<T>` owns one T through a plain pointer that is constant-
// initialised, so it can be used from any static initialiser. At program exit it
// destroys the installed object and leaves the pointer empty.
//
// `singleton<T>` gives a class the four class-wide operations on such a holder:
//   Instance()          the object, created with `new T` on the first call
//   SetInstance(p)      installs p (null allowed) and destroys the previous object
//   ExchangeInstance(p) installs p and returns the previous object, destroying nothing
//   PeekInstance()      the object or null, never creating one
// None of them takes a lock: the engine runs on one thread. A class with a private
// default constructor befriends `SingletonHolder<T>`.
//
// Holders take their place among the module's start-up objects: define each with
// STARTUP_OBJECT(STARTUP_ENGINE_SINGLETONS) (foundation/StartupObjects.h), as
// `singleton<T>` does, so the objects they hold go at exit after everything that
// was built later and before the log.

#include "foundation/StartupObjects.h"

#include <string>
#include <typeinfo>

template <class T>
class SingletonHolder {
public:
    constexpr SingletonHolder() : m_instance(nullptr) {}
    ~SingletonHolder() {
        if (m_instance)
            TraceStartup((std::string("delete ") + typeid(T).name()).c_str());
        Set(nullptr);
    }

    T *Get() {
        if (!m_instance)
            m_instance = new T();
        return m_instance;
    }
    T *Peek() const { return m_instance; }

    void Set(T *instance) {
        T *previous = m_instance;
        m_instance = instance;
        if (previous != instance)
            delete previous;
    }

    T *Exchange(T *instance) {
        T *previous = m_instance;
        m_instance = instance;
        return previous;
    }

private:
    SingletonHolder(const SingletonHolder &) = delete;
    SingletonHolder &operator=(const SingletonHolder &) = delete;

    T *m_instance;
};

template <class T>
class singleton {
public:
    static T *Instance() { return s_holder.Get(); }
    static void SetInstance(T *instance) { s_holder.Set(instance); }
    static T *ExchangeInstance(T *instance) { return s_holder.Exchange(instance); }
    static T *PeekInstance() { return s_holder.Peek(); }

protected:
    singleton() = default;
    ~singleton() = default;

private:
    static SingletonHolder<T> s_holder;
};

template <class T>
SingletonHolder<T> singleton<T>::s_holder STARTUP_OBJECT(STARTUP_ENGINE_SINGLETONS);
