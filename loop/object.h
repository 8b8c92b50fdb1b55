#pragma once
// The component model the window and the serial driver share: every component
// has an owner and is destroyed with it, newest first, so nothing outlives the
// window.
#include <memory>
#include <vector>

namespace loop {

class TObject {
 public:
  virtual ~TObject() = default;
};

class TComponent : public TObject {
 public:
  explicit TComponent(TComponent* owner) : owner_(owner) {
    if (owner_ != nullptr) owner_->owned_.push_back(this);
  }
  ~TComponent() override {
    // Destroy what we own before our own members go.
    destroyComponents();
    if (owner_ != nullptr) owner_->release(this);
  }
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  TComponent* owner() const { return owner_; }
  std::size_t componentCount() const { return owned_.size(); }

 protected:
  // Owners that hold their children in members call this first in their own
  // destructor so that children go while the owner is still whole.
  void destroyComponents() {
    while (!owned_.empty()) {
      TComponent* last = owned_.back();
      delete last;  // its destructor calls release(), which pops it
    }
  }

 private:
  void release(TComponent* child) {
    for (auto it = owned_.begin(); it != owned_.end(); ++it) {
      if (*it == child) {
        owned_.erase(it);
        return;
      }
    }
  }

  TComponent* owner_;
  std::vector<TComponent*> owned_;
};

}  // namespace loop
