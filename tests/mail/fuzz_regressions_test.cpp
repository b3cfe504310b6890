// Inputs that fuzzing found mishandled, kept as ordinary cases: each row is an input and what
// the parser must make of it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mail/address.h"

namespace ruv::mail {
namespace {

struct AddressListRow {
  const char* name;
  std::string text;
  bool ok;
  std::vector<std::string> addresses;  // when ok
};

void PrintTo(const AddressListRow& row, std::ostream* os) { *os << row.name; }

class AddressListRegressions : public ::testing::TestWithParam<AddressListRow> {};

TEST_P(AddressListRegressions, NoItemIsLost) {
  const AddressListRow& row = GetParam();
  AddressListResult r = ParseAddressList(row.text);
  EXPECT_EQ(r.ok(), row.ok) << r.error;
  std::vector<std::string> got;
  for (const auto& a : r.addresses) got.push_back(a.address);
  EXPECT_EQ(got, row.ok ? row.addresses : std::vector<std::string>{});
}

// A backslash that ends the text inside an open quote used to end the scan before the last
// item was looked at: the item vanished and the list counted as valid.
INSTANTIATE_TEST_SUITE_P(
    Rows, AddressListRegressions,
    ::testing::Values(
        AddressListRow{"TrailingBackslashInOpenQuoteAfterAnAddress",
                       "\"a \\\" b\\\\\" <q@example.test>, \"\\", false, {}},
        AddressListRow{"TrailingBackslashInOpenQuoteAlone", "\"\\", false, {}},
        AddressListRow{"TrailingBackslashAfterQuotedName", "\"Jan\" <j@example.test>, \"x\\",
                       false, {}},
        AddressListRow{"EscapedQuoteThenClosedStillParses",
                       "\"a \\\" b\" <q@example.test>, r@example.test", true,
                       {"q@example.test", "r@example.test"}},
        AddressListRow{"BackslashOutsideQuotesIsJustInvalid", "a@example.test, x\\", false, {}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ruv::mail
