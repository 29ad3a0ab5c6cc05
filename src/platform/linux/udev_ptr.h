// SPDX-License-Identifier: MIT
// Owning pointers for libudev objects.
#pragma once

#include <libudev.h>

#include <memory>

namespace vantix::udev_ptr {

// Drops one libudev reference when an owning pointer lets go, the overload chosen by the object's
// type. An owner must therefore hold a reference of its own: a borrowed device, such as the one
// udev_device_get_parent returns, must not be wrapped.
struct Deleter {
  void operator()(udev* object) const { udev_unref(object); }
  void operator()(udev_device* object) const { udev_device_unref(object); }
  void operator()(udev_enumerate* object) const { udev_enumerate_unref(object); }
  void operator()(udev_monitor* object) const { udev_monitor_unref(object); }
};

using Udev = std::unique_ptr<udev, Deleter>;
using Device = std::unique_ptr<udev_device, Deleter>;
using Enumerate = std::unique_ptr<udev_enumerate, Deleter>;
using Monitor = std::unique_ptr<udev_monitor, Deleter>;

}  // namespace vantix::udev_ptr
