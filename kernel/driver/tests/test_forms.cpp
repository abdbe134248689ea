// The form table built from the spooler's forms and the test model of
// outside/pp_resources.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kernel/driver/tests/ppres.h"

using namespace kvdrv;

namespace {

// Feeds short lists of spooler forms to BuildFormBase and reads the packed result back entry by
// entry. Input sizes are in thousandths of a millimetre, the table's in tenths, so 210000 becomes
// 2100. A form's number comes from its place in the input list, not from its place in the table,
// and the table ends with a user-size entry numbered 256. _AddedFormBase then makes a second table
// from the first one and a devmode.
std::u16string Name(const KVFORM* f) {
  WCHAR n[33] = {};
  std::memcpy(n, reinterpret_cast<const BYTE*>(f) + 28, 64);
  return std::u16string(reinterpret_cast<const char16_t*>(n));
}

// Owns one table from the engine's pool and frees it at the end of the scope. A copy would free
// the same block twice.
struct Table {
  BYTE* t = nullptr;
  ~Table() {
    if (t) EngFreeMem(t);
  }
};

BYTE* Build(kv::test::PageResources& r, std::vector<kv::test::TestForm> list, const ModelView* model = nullptr) {
  // The records live only for this call, so the table must not keep pointers into them.
  std::vector<FORM_INFO_1W> infos = kv::test::FormInfos(list);
  return BuildFormBase(r.h, infos.data(), static_cast<ULONG>(infos.size()), model ? *model : r.View());
}

TEST(FormBase, NumbersSkip48And49) {
  kv::test::PageResources r;
  ASSERT_TRUE(r.ok());
  std::vector<kv::test::TestForm> list;
  // The names repeat after 26 forms; numbering goes by place, so duplicates do no harm.
  for (int i = 1; i <= 49; ++i) list.push_back({u"Form " + std::u16string(1, char16_t(u'A' + i % 26)), 100000, 150000});
  Table t{Build(r, list)};
  ASSERT_NE(t.t, nullptr);
  ASSERT_EQ(FormCount(t.t), 50);
  // The unary plus makes a plain value of the field, so that EXPECT_EQ does not bind a reference
  // to the field itself.
  EXPECT_EQ(+FormAt(t.t, 46)->number, 47);
  EXPECT_EQ(+FormAt(t.t, 47)->number, 50);
  EXPECT_EQ(+FormAt(t.t, 48)->number, 51);
  EXPECT_EQ(+FormAt(t.t, 49)->number, 256);
  // An unusable 48th form is skipped with its number: the next keeps 49.
  list[47].cx = 1000;
  Table u{Build(r, list)};
  ASSERT_EQ(FormCount(u.t), 49);
  EXPECT_EQ(+FormAt(u.t, 47)->number, 49);
}

TEST(FormBase, UsableSizesEntriesAndTheUserSize) {
  kv::test::PageResources r;
  ASSERT_TRUE(r.ok());
  // Minimum width of the model: 1200 / 600 inch = 50800 thousandths of a mm.
  Table t{Build(r, {{u"A4", 210000, 297000},
                    {u"Narrow", 50770, 200000},     // 0.03 mm under: within the tolerance
                    {u"Too narrow", 50740, 200000},  // 0.06 mm under
                    {u"B4", 257000, 364000},
                    {u"Letter", 215900, 279400},
                    {u"A name of thirty-two characters!", 210000, 297000}})};
  ASSERT_NE(t.t, nullptr);
  // Six forms go in. "Too narrow" is dropped, and so is the last one, whose 32 characters would
  // leave no room for a NUL in the 64-byte name. Four remain, plus the user size.
  ASSERT_EQ(FormCount(t.t), 5);
  const KVFORM* a4 = FormAt(t.t, 0);
  EXPECT_EQ(+a4->number, 1);
  EXPECT_EQ(+a4->printerPaper, 9);
  EXPECT_EQ(+a4->width, 2100);
  EXPECT_EQ(+a4->height, 2970);
  EXPECT_EQ(+a4->left, 60);
  EXPECT_EQ(+a4->flags, KVFORM_INSIDE);
  EXPECT_EQ(Name(a4), u"A4");
  const KVFORM* narrow = FormAt(t.t, 1);
  EXPECT_EQ(+narrow->number, 2);
  EXPECT_EQ(+narrow->printerPaper, 256);
  EXPECT_EQ(Name(narrow), u"Narrow");
  const KVFORM* b4 = FormAt(t.t, 2);
  // The dropped third form has used up its number, so B4 keeps 4.
  EXPECT_EQ(+b4->number, 4);
  EXPECT_EQ(+b4->printerPaper, 527);
  const KVFORM* letter = FormAt(t.t, 3);
  EXPECT_EQ(+letter->number, 5);
  EXPECT_EQ(+letter->printerPaper, 1);
  const KVFORM* user = FormAt(t.t, 4);
  EXPECT_EQ(+user->number, 256);
  EXPECT_EQ(+user->printerPaper, 256);
  EXPECT_EQ(+user->width, 2100);
  EXPECT_EQ(+user->bottom, 2920);
  EXPECT_EQ(Name(user), u"User Size");
  // Lookups.
  EXPECT_EQ(KVGetPrnFormId(5, t.t), 1);
  EXPECT_EQ(KVGetPrnFormId(3, t.t), 0);
  EXPECT_EQ(KVGetPrnFormId(1, nullptr), 0);
  EXPECT_EQ(KVGetFormId(t.t, reinterpret_cast<PCWSTR>(u"Letter")), 5);
  LONG w = 0, h = 0;
  EXPECT_EQ(KVGetFormMMSize(4, t.t, &w, nullptr), 1);
  EXPECT_EQ(w, 2570);
  // 6 would be the form with the long name, which is not in the table.
  EXPECT_EQ(KVGetFormMMSize(6, t.t, &w, &h), 0);
}

TEST(FormBase, B4IsUsableBelowTheMinimum) {
  kv::test::PageResources r;
  ASSERT_TRUE(r.ok());
  // A model whose minimum width is 20 inches takes B4 all the same.
  std::vector<BYTE> model = r.model;
  // 12000 / 600 = 20 inches, or 508 mm: wider than both forms.
  kv::StoreLE16(&model[248], 12000);
  ModelView m{model.data(), static_cast<ULONG>(model.size())};
  Table t{Build(r, {{u"A4", 210000, 297000}, {u"B4", 257000, 364000}}, &m)};
  ASSERT_EQ(FormCount(t.t), 2);
  EXPECT_EQ(+FormAt(t.t, 0)->number, 2);
  EXPECT_EQ(+FormAt(t.t, 0)->flags, KVFORM_OUTSIDE);
}

TEST(FormBase, EmptyPaperCodeTableMatchesNothing) {
  kv::test::PageResources r;
  ASSERT_TRUE(r.ok());
  // With either count A4 must get 256, the value for no match, instead of its usual 9.
  for (WORD count : {WORD{0}, WORD{1}}) {
    std::vector<BYTE> model = r.model;
    kv::StoreLE16(&model[142], count);
    ModelView m{model.data(), static_cast<ULONG>(model.size())};
    Table t{Build(r, {{u"A4", 210000, 297000}}, &m)};
    ASSERT_EQ(FormCount(t.t), 2);
    EXPECT_EQ(+FormAt(t.t, 0)->printerPaper, 256) << count;
  }
}

TEST(AddedFormBase, UserAndOutputSizes) {
  kv::test::PageResources r;
  ASSERT_TRUE(r.ok());
  Table t{Build(r, {{u"A4", 210000, 297000}})};
  tagKVPAGEDEVMODE dm = r.defaults;
  // Nothing to add.
  EXPECT_EQ(_AddedFormBase(t.t, r.View(), &dm, r.paper.data(), static_cast<ULONG>(r.paper.size())), nullptr);
  dm.dmPublic.dmPaperSize = 256;
  // Tenths of a millimetre: 150 mm wide and only 3 mm long.
  dm.dmPublic.dmPaperWidth = 1500;
  dm.dmPublic.dmPaperLength = 30;  // shorter than the margins
  dm.outputPaper = 1000;
  dm.outputUserUnit = 0;           // 0.01 inch
  dm.outputUserWidth = 850;
  dm.outputUserLength = 1100;
  Table a{_AddedFormBase(t.t, r.View(), &dm, r.paper.data(), static_cast<ULONG>(r.paper.size()))};
  ASSERT_NE(a.t, nullptr);
  // A4, the added user size, the output size and the closing user-size entry.
  ASSERT_EQ(FormCount(a.t), 4);
  EXPECT_EQ(+FormAt(a.t, 0)->number, 1);
  const KVFORM* user = FormAt(a.t, 1);
  // The number 256 now occurs twice; the added flag marks this entry as the one made from the
  // devmode.
  EXPECT_EQ(+user->number, 256);
  EXPECT_EQ(+user->width, 1500);
  EXPECT_EQ(+user->bottom, 0);  // never below zero
  EXPECT_EQ(+user->flags, KVFORM_OUTSIDE | KVFORM_ADDED);
  const KVFORM* out = FormAt(a.t, 2);
  EXPECT_EQ(+out->number, 1000);
  // 850 hundredths of an inch are 8.5 inches, which gives 2159 tenths of a millimetre.
  EXPECT_EQ(+out->width, 850 * 254 / 100);
  EXPECT_EQ(+out->height, 1100 * 254 / 100);
  EXPECT_EQ(+out->left, 100 * 254 / 254);
  EXPECT_EQ(+out->flags, KVFORM_INSIDE | KVFORM_ADDED);
  EXPECT_EQ(Name(out), std::u16string(1, char16_t{1}));
  EXPECT_EQ(+FormAt(a.t, 3)->number, 256);  // the user-size entry stays last
  EXPECT_EQ(Name(FormAt(a.t, 3)), u"User Size");
}

}  // namespace
