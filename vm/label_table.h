// The labels of the compiled script: jump and call targets, looked up by
// name through the bucket table of krl.kbn.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "vm/compiled_files.h"

namespace kr::vm {

class LabelTable {
 public:
  void Assign(LabelFile file) {
    labels_ = std::move(file.labels);
    buckets_ = file.buckets;
    buckets_[0] = 0;
  }

  // The label number, or -1. The scan starts at the bucket of the hash's top
  // byte and runs on to the end of the table, so a label stored after others
  // of its bucket is still found.
  int32_t Find(std::string_view name) const {
    const uint32_t hash = LabelHash(name);
    for (size_t i = buckets_[hash >> 24]; i < labels_.size(); ++i) {
      const LabelRecord& l = labels_[i];
      if (l.hash == hash && l.name == name) return static_cast<int32_t>(i);
    }
    return -1;
  }

  size_t size() const { return labels_.size(); }
  const LabelRecord& operator[](size_t i) const { return labels_[i]; }

 private:
  std::vector<LabelRecord> labels_;
  std::array<uint32_t, 256> buckets_{};
};

}  // namespace kr::vm
