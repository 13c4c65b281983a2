#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace tamrel {

// An animation that the scripts play on scene objects and heroes, known by its name.
class AnimObject {
  public:
    explicit AnimObject(std::string name) : name_(std::move(name)) {}
    AnimObject(const AnimObject&) = delete;
    AnimObject& operator=(const AnimObject&) = delete;

    const std::string& name() const { return name_; }
    // Bytes the animation holds, for the engine's memory report.
    std::size_t memory_estimate() const { return sizeof(*this) + name_.capacity(); }

  private:
    std::string name_;
};

// An owned list of animations in the order they were made; slots may be null.
using AnimList = std::vector<std::unique_ptr<AnimObject>>;

}  // namespace tamrel
