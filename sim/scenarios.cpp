// The scenarios: one TIGER320 with its AUX registers in I/O space (or memory space), and the ways
// an open can go wrong.
#include "sim/scenarios.hpp"

#include "hw/build_profile.hpp"

namespace skyfon::sim {

namespace {

constexpr std::uint32_t kIoBase = 0xC000;
constexpr std::uint32_t kIoBase2 = 0xD000;
constexpr std::uint32_t kMemBase = 0xFEBF0000;

SimCardBuilder IoCard(std::uint32_t base, std::uint32_t irq) {
  return SimCardBuilder().Location(0, 9, 0).IoItem(base, 256).Bar(0, base | 1u).IrqItem(irq);
}

}  // namespace

std::unique_ptr<SimDriver> MakeScenario(std::string_view name, const std::string& tracePath) {
  SimDriverBuilder b;
  b.Trace(tracePath);
  // Another device on the bus, so that every scan has something to pass over.
  const SimCardBuilder other =
      SimCardBuilder().Ids(0x8086, 0x7113).Location(0, 7, 3).IoItem(0xB000, 16).Bar(0, 0xB001);
  if (name == "io") {
    b.Card(other).Card(IoCard(kIoBase, 11));
  } else if (name == "mem") {
    b.Card(other).Card(
        SimCardBuilder().Location(0, 9, 0).MemItem(kMemBase, 4096).Bar(0, kMemBase).IrqItem(11));
  } else if (name == "absent") {
    b.Absent();
  } else if (name == "old") {
    b.Version(BuildProfile.MinDriverVersion - 1).Card(other).Card(IoCard(kIoBase, 11));
  } else if (name == "none") {
    b.Card(other);
  } else if (name == "two") {
    b.Card(IoCard(kIoBase, 11)).Card(IoCard(kIoBase2, 10).Location(0, 10, 0));
  } else if (name == "locked") {
    b.Card(other).Card(IoCard(kIoBase, 11).RefuseRegistration());
  } else if (name == "unmatched") {
    b.Card(other).Card(SimCardBuilder().Location(0, 9, 0).IoItem(kIoBase, 256).Bar(0, 0xE001).IrqItem(11));
  } else {
    return nullptr;
  }
  return b.Build();
}

}  // namespace skyfon::sim
