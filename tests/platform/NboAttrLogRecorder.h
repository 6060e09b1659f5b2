// An adapter that records every message it is handed, in the same words whether it takes
// them one per call or in runs, so that tests and fuzzing can hold the run path to the
// one-by-one path on the same bytes. Some attribute ids make the handler act as real
// handlers do on bad input or on their own: see record().
#pragma once

#include <string>
#include <vector>

#include "Orb/Exception.h"
#include "Orb/NboAttrLogConnection.h"
#include "Orb/NboAttrLogFlow.h"

namespace NboAttrLogRecorder {

// kOneByOne: handleAttrDeserialization only; kNext: runs read with AttrRun::next();
// kForEach: runs read with AttrRun::forEach.
enum class Mode { kOneByOne, kNext, kForEach };

class Recorder : public Orb::Entity::OrbNboAttrLogSa {
 public:
  Recorder(Orb::Ptr<Out> const& out, Mode mode) : OrbNboAttrLogSa(0, 0, out, nullptr), mode_(mode) {
    handlesAttrRunsIs(mode != Mode::kOneByOne);
  }
  void handleAttrDeserialization(Orb::AttributeId id, DeserializationOptions, unsigned int size,
                                 Orb::Ptr<In> const&) override {
    record(*nboAttrLogOut()->reverseLog(), id, size);
  }
  void handleAttrRun(Orb::NboAttrLog::AttrRun& run) override {
    ++runs;
    if (mode_ == Mode::kForEach)
      run.forEach([&](In& in, Orb::AttributeId id, unsigned int size) { record(in, id, size); });
    else
      while (run.next()) record(run.in(), run.attrId(), run.size());
  }

  // Each message as "id/size/fixed size:payload". Attribute 13: the adapter leaves its
  // demultiplexer; 20: the payload is one string (a lying length is refused by In);
  // 666: the handler refuses the message after reading it.
  void record(In& in, Orb::AttributeId id, unsigned int size) {
    std::string m = std::to_string(id) + '/' + std::to_string(size) + '/' +
                    std::to_string(in.header().fixedSize) + ':';
    if (id == 20) {
      m += in.nextStringView();
    } else {
      std::string payload(in.remaining(), '\0');
      in.nextBytes(payload.data(), payload.size());
      m += payload;
    }
    seen.push_back(m);
    if (id == 13) nboAttrLogOut()->endpoint()->demuxer()->reactorDel(entityId());
    if (id == 666) Orb::throwRangeException("the handler refuses 666");
  }

  std::vector<std::string> seen;
  int runs = 0;  // handleAttrRun calls

 private:
  Mode mode_;
};

}  // namespace NboAttrLogRecorder
