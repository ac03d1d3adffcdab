#pragma once
// Owners of GLib references, so that every path gives back what it took.
#include <glib-object.h>

#include <memory>
#include <utility>

namespace omvara {

// One strong reference to a GObject: adopted from a constructor or a "_new" call, dropped once.
template <class T>
class GObjectPtr {
  public:
    GObjectPtr() = default;
    // Takes over a reference the caller owns; a floating one is sunk first.
    static GObjectPtr adopt(T* object) {
        GObjectPtr ptr;
        ptr.object_ = object && g_object_is_floating(object)
                          ? static_cast<T*>(g_object_ref_sink(object))
                          : object;
        return ptr;
    }
    // Takes a reference of its own to an object someone else owns.
    static GObjectPtr share(T* object) {
        GObjectPtr ptr;
        ptr.object_ = object ? static_cast<T*>(g_object_ref(object)) : nullptr;
        return ptr;
    }
    GObjectPtr(const GObjectPtr& other) : object_(share(other.object_).release()) {}
    GObjectPtr(GObjectPtr&& other) noexcept : object_(other.release()) {}
    GObjectPtr& operator=(GObjectPtr other) noexcept {
        std::swap(object_, other.object_);
        return *this;
    }
    ~GObjectPtr() {
        if (object_) g_object_unref(object_);
    }

    T* get() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }
    T* release() { return std::exchange(object_, nullptr); }

  private:
    T* object_ = nullptr;
};

// Owners of the plain GLib values that come with their own free functions.
struct GErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
struct GFree {
    void operator()(void* data) const { g_free(data); }
};
struct GBytesUnref {
    void operator()(GBytes* bytes) const { g_bytes_unref(bytes); }
};
struct GVariantUnref {
    void operator()(GVariant* value) const { g_variant_unref(value); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;
using GCharPtr = std::unique_ptr<char, GFree>;
using GBytesPtr = std::unique_ptr<GBytes, GBytesUnref>;
using GVariantPtr = std::unique_ptr<GVariant, GVariantUnref>;

}  // namespace omvara
