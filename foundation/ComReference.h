#pragma once
// Taking over a COM reference that the caller already owns: the object a creation
// function just returned (Direct3DCreate9, a D3DX loader, GetDirect3D, an
// enumerator's Next), whose one reference now belongs to the holder.
//
// mingw-w64's ComPtr::Attach adds a reference of its own, unlike the Windows
// SDK's, so on a fresh object it leaves one reference that nobody releases.
// Use AdoptReference for every such hand-over instead of Attach.

#include <wrl/client.h>

// Keeps the pointer argument out of template deduction: the holder alone decides T.
template <class T>
struct ComReferenceTarget {
    typedef T Type;
};

// Releases what `holder` held and makes it the owner of `owned`'s reference,
// without adding one. `owned` may be null or point to a derived class.
template <class T>
void AdoptReference(Microsoft::WRL::ComPtr<T> &holder, typename ComReferenceTarget<T>::Type *owned) {
    *holder.ReleaseAndGetAddressOf() = owned;
}

// A new holder of `owned`'s reference.
template <class T>
Microsoft::WRL::ComPtr<T> AdoptReference(T *owned) {
    Microsoft::WRL::ComPtr<T> holder;
    AdoptReference(holder, owned);
    return holder;
}
