// The object modeler: reference counts, meta-classes and kinds, the component dictionary,
// interface adapters (TIEs) and the fatal-error report.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "KOVBaseUnknown.h"
#include "KOVComponentDictionary.h"
#include "KOVFatalError.h"
#include "KOVMetaClass.h"
#include "KOVSysTSTIEInternal.h"

namespace {

// A two-level class family below KOVBaseUnknown, with a destruction flag.
class TestAnimal : public KOVBaseUnknown {
 public:
  // The flag belongs to the test and must outlive the object, since the destructor writes to it;
  // null means nobody is watching.
  explicit TestAnimal(bool* destroyed = nullptr) : destroyed_(destroyed) {}
  ~TestAnimal() override {
    if (destroyed_) *destroyed_ = true;
  }
  static KOVMetaClass* MetaObject() {
    // The static keeps the record after the first call, so the registry is asked once. The base's
    // MetaObject() is an argument and so runs before the registry locks its non-recursive mutex; a
    // nested lookup under that lock would deadlock.
    static KOVMetaClass* meta = KOVSysTSFindOrCreateMetaObject(
        "TestAnimal", KOVTypeOfClassImplementation, nullptr, KOVBaseUnknown::MetaObject(), nullptr);
    return meta;
  }
  // Returns the record of the object's real class even when called through a base pointer; a
  // subclass without its own override would report its parent's.
  KOVMetaClass* GetMetaObject() const override { return MetaObject(); }

 private:
  bool* destroyed_;
};

// Extends the chain to TestDog, TestAnimal, KOVBaseUnknown, which gives the kind tests two levels
// to climb.
class TestDog : public TestAnimal {
 public:
  static KOVMetaClass* MetaObject() {
    static KOVMetaClass* meta = KOVSysTSFindOrCreateMetaObject(
        "TestDog", KOVTypeOfClassImplementation, nullptr, TestAnimal::MetaObject(), nullptr);
    return meta;
  }
  KOVMetaClass* GetMetaObject() const override { return MetaObject(); }
};

// An identifier that the tested objects do not support, used for the failure paths.
constexpr IID kOtherIid = {0x12345678, 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 8}};

TEST(KOVBaseUnknownTest, StartsWithOneReferenceAndGoesAtZero) {
  bool destroyed = false;
  auto* object = new TestAnimal(&destroyed);
  EXPECT_EQ(1u, object->RefCount());
  EXPECT_EQ(2u, object->AddRef());
  EXPECT_EQ(1u, object->Release());
  // The flag lives outside the object, so it can still be read after the Release that returns 0
  // has deleted the object.
  EXPECT_FALSE(destroyed);
  EXPECT_EQ(0u, object->Release());
  EXPECT_TRUE(destroyed);
}

TEST(KOVBaseUnknownTest, QueryInterfaceByIdentifierAndByName) {
  auto* object = new TestAnimal;
  void* out = &out;
  EXPECT_EQ(S_OK, object->QueryInterface(IID_IUnknown, &out));
  // Compared as IUnknown*, because converting to a base class may change the address and out holds
  // the interface pointer.
  EXPECT_EQ(static_cast<IUnknown*>(object), out);
  EXPECT_EQ(2u, object->RefCount());
  // Gives back the reference that the successful query added.
  object->Release();

  // Pointing out at itself makes it non-null, so the null seen below proves that the failed query
  // cleared it.
  out = &out;
  EXPECT_EQ(E_FAIL, object->QueryInterface(kOtherIid, &out));
  EXPECT_EQ(nullptr, out);
  EXPECT_EQ(E_INVALIDARG, object->QueryInterface(IID_IUnknown, nullptr));

  struct NameCase {
    const char* name;
    HRESULT expected;
  };
  // A name matches the object's own class and its bases, not classes derived from it: for a
  // TestAnimal, KOVBaseUnknown succeeds and TestDog fails.
  for (const NameCase& c : {NameCase{"TestAnimal", S_OK}, NameCase{"KOVBaseUnknown", S_OK},
                            NameCase{"TestDog", E_FAIL}, NameCase{"Unknown", E_FAIL}}) {
    SCOPED_TRACE(c.name);
    out = &out;
    EXPECT_EQ(c.expected, object->QueryInterface(c.name, &out));
    EXPECT_EQ(c.expected == S_OK ? static_cast<void*>(object) : nullptr, out);
    // Success adds one reference (1 to 2) and failure adds none, so only a non-null out is
    // released below.
    EXPECT_EQ(c.expected == S_OK ? 2u : 1u, object->RefCount());
    if (out) object->Release();
  }
  EXPECT_EQ(E_INVALIDARG, object->QueryInterface(static_cast<const char*>(nullptr), &out));
  EXPECT_EQ(E_INVALIDARG, object->QueryInterface("TestAnimal", nullptr));
  // Back to the creator's reference alone: the refused calls took none.
  EXPECT_EQ(1u, object->RefCount());

  // No type library here.
  unsigned int count = 0;
  int id = 0;
  EXPECT_EQ(E_NOTIMPL, object->GetTypeInfoCount(&count));
  EXPECT_EQ(E_NOTIMPL, object->GetTypeInfo(0, &out));
  EXPECT_EQ(E_NOTIMPL, object->GetIDsOfNames("x", &id));
  EXPECT_EQ(E_NOTIMPL, object->Invoke(0, nullptr));
  object->Release();
}

TEST(KOVMetaClassTest, OneRecordPerNameKeepingItsFirstArguments) {
  constexpr IID first = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  KOVMetaClass* meta = KOVSysTSFindOrCreateMetaObject("TestMeta.Once", KOVTypeOfClassInterface,
                                                      &first, nullptr, nullptr);
  ASSERT_NE(nullptr, meta);
  // Kind, identifier and base all differ from the first request, yet the same record comes back,
  // and the checks below find the first values in it.
  EXPECT_EQ(meta, KOVSysTSFindOrCreateMetaObject("TestMeta.Once", KOVTypeOfClassImplementation,
                                                 nullptr, TestAnimal::MetaObject(), nullptr));
  EXPECT_STREQ("TestMeta.Once", meta->GetClassName());
  EXPECT_EQ(KOVTypeOfClassInterface, meta->GetKind());
  ASSERT_NE(nullptr, meta->GetIID());
  // Compared by value, since the record keeps its own copy and not the address of first.
  EXPECT_TRUE(*meta->GetIID() == first);
  EXPECT_EQ(nullptr, meta->GetBase());
  EXPECT_NE(meta, KOVSysTSFindOrCreateMetaObject("TestMeta.Other", 1, nullptr, nullptr, nullptr));
  EXPECT_EQ(nullptr, KOVSysTSFindOrCreateMetaObject(nullptr, 1, nullptr, nullptr, nullptr));
  EXPECT_EQ(
      nullptr,
      KOVSysTSFindOrCreateMetaObject("TestMeta.Other", 1, nullptr, nullptr, nullptr)->GetIID());

  // fct_RetrieveMetaObject expects its caller to hold this guard. The registry has a separate
  // mutex, so the retrieval count can be read while the guard is held.
  std::lock_guard<std::recursive_mutex> guard(om_guard());
  KOVMetaClass* counted = fct_RetrieveMetaObject("TestMeta.Counted", KOVTypeOfClassImplementation,
                                                 nullptr, "null", "framework", 48);
  EXPECT_EQ(1, KOVMetaObjectRetrievalCount("TestMeta.Counted"));
  // The size 99 is ignored and 48 stays, but the request still raises the count from 1 to 2.
  EXPECT_EQ(counted, fct_RetrieveMetaObject("TestMeta.Counted", KOVTypeOfClassImplementation,
                                            nullptr, "null", "framework", 99));
  EXPECT_EQ(2, KOVMetaObjectRetrievalCount("TestMeta.Counted"));
  EXPECT_EQ(48u, counted->GetInstanceSize());
  EXPECT_EQ(0, KOVMetaObjectRetrievalCount("TestMeta.NeverAsked"));
}

TEST(KOVMetaClassTest, KindsFollowTheBases) {
  struct KindCase {
    const char* name;
    int dog, animal, systs;
  };
  // The numbers are the expected IsAKindOf results for dog, animal and systs. KOVBaseUnknown is a
  // base of all three, while KOVSysTSBaseUnknown is a branch beside TestAnimal, so neither dog nor
  // animal is of that kind.
  const KindCase cases[] = {
      {"TestDog", 1, 0, 0},        {"TestAnimal", 1, 1, 0},
      {"KOVBaseUnknown", 1, 1, 1}, {"KOVSysTSBaseUnknown", 0, 0, 1},
      {"TestCat", 0, 0, 0},        {nullptr, 0, 0, 0},
  };
  auto* dog = new TestDog;
  auto* animal = new TestAnimal;
  auto* systs = new KOVSysTSBaseUnknown(0);
  for (const KindCase& c : cases) {
    SCOPED_TRACE(c.name ? c.name : "null");
    EXPECT_EQ(c.dog, dog->IsAKindOf(c.name));
    // An object and its class's record must give the same answer.
    EXPECT_EQ(c.dog, TestDog::MetaObject()->IsAKindOf(c.name));
    EXPECT_EQ(c.animal, animal->IsAKindOf(c.name));
    EXPECT_EQ(c.systs, systs->IsAKindOf(c.name));
  }
  EXPECT_STREQ("TestDog", dog->IsA());
  EXPECT_STREQ("KOVSysTSBaseUnknown", systs->IsA());
  EXPECT_EQ(TestAnimal::MetaObject(), TestDog::MetaObject()->GetBase());
  dog->Release();
  animal->Release();
  systs->Release();
}

// Two functions that the dictionary test tells apart by address; it never calls them, so their
// null result does not matter.
IUnknown* CreateFirst(KOVSysTSBaseUnknown*, unsigned char) { return nullptr; }
IUnknown* CreateSecond(KOVSysTSBaseUnknown*, unsigned char) { return nullptr; }

// Looks for the pair in the copy that Entries returns, which checks the listing independently of
// Find.
bool Listed(const char* className, const char* interfaceName) {
  const auto entries = KOVSysTSComponentDictionary::Entries();
  return std::find(entries.begin(), entries.end(),
                   std::make_pair(std::string(className), std::string(interfaceName))) !=
         entries.end();
}

TEST(KOVComponentDictionaryTest, EntriesLiveAsLongAsTheirRegisteringObject) {
  EXPECT_EQ(nullptr, KOVSysTSComponentDictionary::Find("TestClass", "TestInterface"));
  {
    // Registered until the end of this block, where the destructor erases the entry.
    KOVSysTSFillDictionary entry("TestClass", "TestInterface", CreateFirst);
    EXPECT_EQ(&CreateFirst, KOVSysTSComponentDictionary::Find("TestClass", "TestInterface"));
    EXPECT_TRUE(Listed("TestClass", "TestInterface"));
    // Both names have to match; one of the two is not enough.
    EXPECT_EQ(nullptr, KOVSysTSComponentDictionary::Find("TestClass", "OtherInterface"));
    EXPECT_EQ(nullptr, KOVSysTSComponentDictionary::Find("OtherClass", "TestInterface"));
    EXPECT_EQ(nullptr, KOVSysTSComponentDictionary::Find(nullptr, "TestInterface"));
    EXPECT_EQ(nullptr, KOVSysTSComponentDictionary::Find("TestClass", nullptr));
    {
      // A module loaded later replaces the entry while it is there.
      KOVSysTSFillDictionary later("TestClass", "TestInterface", CreateSecond);
      EXPECT_EQ(&CreateSecond, KOVSysTSComponentDictionary::Find("TestClass", "TestInterface"));
    }
    // The inner object has erased the entry it owned and no other, so the older registration under
    // the same names is found again.
    EXPECT_EQ(&CreateFirst, KOVSysTSComponentDictionary::Find("TestClass", "TestInterface"));
  }
  EXPECT_EQ(nullptr, KOVSysTSComponentDictionary::Find("TestClass", "TestInterface"));
  EXPECT_FALSE(Listed("TestClass", "TestInterface"));
  // The result is 0 even with a null interface meta-class, as the arguments are not used.
  EXPECT_EQ(0, KOVSysTSFillDictionary::InitMetaClasses(TestAnimal::MetaObject(), nullptr));
}

TEST(KOVSysTSTIEInternalTest, AdapterHoldsOneImplementationReferenceUntilItsLastRelease) {
  auto* impl = new KOVSysTSBaseUnknown(0);
  KOVSysTSBaseUnknown* field = nullptr;
  EXPECT_EQ(E_INVALIDARG, KOVSysTSTIEInternal::Tie_Construct(nullptr, nullptr, nullptr, field));
  // The refused call leaves the field as it was.
  EXPECT_EQ(nullptr, field);

  ASSERT_EQ(S_OK, KOVSysTSTIEInternal::Tie_Construct(impl, impl->GetMetaObject(), nullptr, field));
  EXPECT_EQ(impl, field);
  // One reference from creation and one that the adapter now holds.
  EXPECT_EQ(2u, impl->RefCount());

  long count = 1;  // the adapter's own count: its creator's reference
  EXPECT_EQ(2u, KOVSysTSTIEInternal::Tie_AddRef(count, field));
  EXPECT_EQ(2u, impl->RefCount()) << "adapter references are the adapter's own";

  void* out = nullptr;
  // A successful query adds its reference to the implementation, not to the adapter's count, which
  // is why impl is released next.
  EXPECT_EQ(S_OK, KOVSysTSTIEInternal::Tie_Query(field, IID_IUnknown, &out));
  EXPECT_EQ(static_cast<IUnknown*>(impl), out);
  impl->Release();
  out = &out;
  EXPECT_EQ(E_FAIL, KOVSysTSTIEInternal::Tie_Query(field, kOtherIid, &out));
  EXPECT_EQ(nullptr, out);

  unsigned char destroy = 0;
  // The adapter's count goes from 2 to 1, so the binding and the implementation's 2 references
  // stay as they are.
  EXPECT_EQ(1u, KOVSysTSTIEInternal::Tie_Release(count, field, destroy));
  EXPECT_EQ(0, destroy);
  EXPECT_EQ(impl, field);
  EXPECT_EQ(2u, impl->RefCount());

  // From 1 to 0: the adapter's single reference on impl goes back, the field is cleared and
  // destroy tells the adapter to delete itself.
  EXPECT_EQ(0u, KOVSysTSTIEInternal::Tie_Release(count, field, destroy));
  EXPECT_EQ(1, destroy);
  EXPECT_EQ(nullptr, field);
  // What remains is the test's own reference from creation, released at the end.
  EXPECT_EQ(1u, impl->RefCount());

  out = &out;
  EXPECT_EQ(E_FAIL, KOVSysTSTIEInternal::Tie_Query(field, IID_IUnknown, &out)) << "unbound";
  EXPECT_EQ(nullptr, out);
  impl->Release();
}

struct FatalReport {
  int calls = 0;
  std::string text, file;
  int line = 0;
};
// Global because the handler is a plain function pointer and cannot carry state of its own.
FatalReport gReport;
void RecordFatal(const char* text, const char* file, int line) {
  ++gReport.calls;
  gReport.text = text;
  gReport.file = file;
  gReport.line = line;
}

TEST(KOVFatalErrorTest, ReplacementHandlerSeesTheReport) {
  // Starts from zero calls, whatever an earlier run left in the global.
  gReport = FatalReport();
  const KOVFatalErrorHandler original = KOVSetFatalErrorHandler(RecordFatal);
  ASSERT_NE(nullptr, original);
  // RecordFatal returns, so this call returns too and the test can look at the report; the default
  // handler would abort.
  KOVFatalErrorSimple("bad state", "file.cpp", 42);
  EXPECT_EQ(1, gReport.calls);
  EXPECT_EQ("bad state", gReport.text);
  EXPECT_EQ("file.cpp", gReport.file);
  EXPECT_EQ(42, gReport.line);

  // Each call returns the handler it replaces: first RecordFatal, then the default that null put
  // back, which is the original one. The second call also leaves the process as the test found it.
  EXPECT_EQ(&RecordFatal, KOVSetFatalErrorHandler(nullptr)) << "null restores the default";
  EXPECT_EQ(original, KOVSetFatalErrorHandler(original));
  EXPECT_EQ(1, gReport.calls);
}

TEST(KOVFatalErrorDeathTest, DefaultHandlerPrintsAndAborts) {
  // The statement runs in a child process, so the abort does not end the test run. The pattern is
  // matched against the child's standard error, hence the escaped brackets and dot.
  EXPECT_DEATH(KOVFatalErrorSimple("bad state", "file.cpp", 42),
               "fatal error: bad state \\(file\\.cpp:42\\)");
}

}  // namespace
