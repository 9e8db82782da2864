// Loads the bundle's shared object directly and reads its VST3 factory through the SDK's own
// interfaces, as a host's scanner does, without JUCE in between.

#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/vst/ivstcomponent.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <array>
#include <cstring>
#include <string>

using namespace Steinberg;

namespace
{
// Gives the path as a std::string so SetUp can pass its c_str() to dlopen, which needs the shared
// object's file path.
std::string binaryPath()
{
    return VEXLA_VST3_BINARY;
}

// Widens each byte to one char16_t with no decoding, so the result matches the SDK's UTF-16 fields
// only for ASCII text; the cast through unsigned char keeps a byte above 0x7F from sign-extending
// into 0xFFxx.
std::u16string utf16(const char* text)
{
    std::u16string out;
    for (; *text != 0; ++text)
        out.push_back((char16_t) (unsigned char) *text);
    return out;
}

// Reads a fixed-size SDK string up to its first zero or at most size units, so a field that fills
// its whole array without a terminator is still read without running past it; with size 128 and a
// zero at index 5 the result has 5 characters.
std::u16string fromString128(const Vst::TChar* text, size_t size)
{
    std::u16string out;
    for (size_t i = 0; i < size && text[i] != 0; ++i)
        out.push_back((char16_t) text[i]);
    return out;
}

// Copies a TUID's 16 bytes into a std::array so EXPECT_EQ compares contents and prints them on
// failure; the parameter is a decayed char pointer, and comparing pointers would compare
// addresses.
std::array<unsigned char, 16> bytesOf(const TUID id)
{
    std::array<unsigned char, 16> out {};
    std::memcpy(out.data(), id, 16);
    return out;
}

// The class IDs hosts store in their projects: two fixed words per class kind, then the
// manufacturer code and the plug-in code, every word most significant byte first.
constexpr std::array<unsigned char, 16> componentId { 0xAB, 0xCD, 0xEF, 0x01, 0x91, 0x82, 0xFA, 0xEB,
                                                      'Z',  'n',  'd',  'o',  'Z',  'd',  '0',  '1' };
// The component test also expects getControllerClassId to return exactly these bytes, which is how
// a host pairs the component with its controller.
constexpr std::array<unsigned char, 16> controllerId { 0xAB, 0xCD, 0xEF, 0x01, 0x12, 0x34, 0xAB, 0xCD,
                                                       'Z',  'n',  'd',  'o',  'Z',  'd',  '0',  '1' };

// Each test gets its own dlopen, ModuleEntry and factory; TearDown undoes them in reverse, each
// step guarded so a SetUp that failed halfway releases only what it acquired.
class Vst3Factory : public ::testing::Test
{
protected:
    using EntryFn = bool (*)(void*);
    using ExitFn = bool (*)();
    using GetFactoryFn = IPluginFactory* (*)();

    // A fatal ASSERT here ends SetUp, and gtest then skips the test body; TearDown still runs.
    void SetUp() override
    {
        // RTLD_NOW resolves every symbol at load, so an unresolved import fails here with
        // dlerror's text rather than later inside a test.
        handle = dlopen(binaryPath().c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle, nullptr) << dlerror();

        // Linux bundles export ModuleEntry / ModuleExit (bundleEntry / bundleExit on macOS).
        auto entry = reinterpret_cast<EntryFn>(dlsym(handle, "ModuleEntry"));
        // Kept as a member because TearDown must call it after the test body.
        exitFn = reinterpret_cast<ExitFn>(dlsym(handle, "ModuleExit"));
        auto getFactory = reinterpret_cast<GetFactoryFn>(dlsym(handle, "GetPluginFactory"));
        ASSERT_NE(entry, nullptr);
        ASSERT_NE(exitFn, nullptr);
        ASSERT_NE(getFactory, nullptr);

        // The module is entered before the factory is fetched; entered becomes true only after a
        // successful entry, so TearDown calls ModuleExit only to balance it.
        ASSERT_TRUE(entry(handle));
        entered = true;
        factory = getFactory();
        ASSERT_NE(factory, nullptr);
    }

    // The factory reference is released before ModuleExit, and the library is closed last because
    // the factory's code lives in it.
    void TearDown() override
    {
        if (factory != nullptr)
            factory->release();
        if (entered)
            EXPECT_TRUE(exitFn());
        if (handle != nullptr)
            dlclose(handle);
    }

    // On success the pointer carries a reference the caller must release, as the class-list test
    // does for both interfaces; any result but kResultOk gives nullptr, which callers assert
    // against.
    template <typename Interface>
    Interface* query(FUnknown* object, const TUID iid)
    {
        void* out = nullptr;
        if (object->queryInterface(iid, &out) != kResultOk)
            return nullptr;
        return static_cast<Interface*>(out);
    }

    // Index of the class with the given category, or -1.
    int32 classIndex(const char* category)
    {
        // The first class whose category matches exactly wins; an index whose getClassInfo fails
        // is skipped rather than ending the search.
        for (int32 i = 0; i < factory->countClasses(); ++i)
        {
            PClassInfo info;
            if (factory->getClassInfo(i, &info) == kResultOk && std::strcmp(info.category, category) == 0)
                return i;
        }
        return -1;
    }

    void* handle = nullptr;
    bool entered = false;
    ExitFn exitFn = nullptr;
    IPluginFactory* factory = nullptr;
};
} // namespace

TEST_F(Vst3Factory, FactoryRecordNamesTheVendorAndIsUnicode)
{
    PFactoryInfo info;
    ASSERT_EQ(factory->getFactoryInfo(&info), kResultOk);
    EXPECT_STREQ(info.vendor, "Zindo Audio");
    EXPECT_STREQ(info.url, "");
    EXPECT_STREQ(info.email, "");
    // Equality rather than a bit test: any other flag set beside kUnicode fails.
    EXPECT_EQ(info.flags, PFactoryInfo::kUnicode); // 16, and nothing else
}

// Classes are looked up by category, not index, so the factory may list the two in either order.
TEST_F(Vst3Factory, ListsExactlyTheComponentAndItsController)
{
    ASSERT_EQ(factory->countClasses(), 2);

    struct Expected
    {
        const char* category;
        std::array<unsigned char, 16> id;
    };
    const Expected expected[] = { { "Audio Module Class", componentId },
                                  { "Component Controller Class", controllerId } };

    // The same index is used on all three factory interfaces; both newer interfaces must answer,
    // since subcategories, version and SDK version come from PClassInfo2 and wide names from
    // PClassInfoW.
    auto* factory2 = query<IPluginFactory2>(factory, IPluginFactory2_iid);
    ASSERT_NE(factory2, nullptr);
    auto* factory3 = query<IPluginFactory3>(factory, IPluginFactory3_iid);
    ASSERT_NE(factory3, nullptr);

    for (const auto& e : expected)
    {
        SCOPED_TRACE(e.category);
        const int32 index = classIndex(e.category);
        ASSERT_GE(index, 0);

        PClassInfo info;
        ASSERT_EQ(factory->getClassInfo(index, &info), kResultOk);
        EXPECT_STREQ(info.name, "Zindo Vexla Free");
        EXPECT_EQ(info.cardinality, PClassInfo::kManyInstances);
        // Pins the raw number as well as the SDK constant.
        EXPECT_EQ(info.cardinality, 0x7FFFFFFF);
        EXPECT_EQ(bytesOf(info.cid), e.id);

        PClassInfo2 info2;
        ASSERT_EQ(factory2->getClassInfo2(index, &info2), kResultOk);
        EXPECT_STREQ(info2.name, "Zindo Vexla Free");
        EXPECT_STREQ(info2.category, e.category);
        EXPECT_STREQ(info2.subCategories, "Fx|Pitch|Shift|Modulation");
        EXPECT_STREQ(info2.vendor, "Zindo Audio");
        EXPECT_STREQ(info2.version, "1.5.0");
        EXPECT_EQ(info2.classFlags, 0u);
        EXPECT_EQ(info2.cardinality, PClassInfo::kManyInstances);
        EXPECT_EQ(bytesOf(info2.cid), e.id);
        // The SDK the bundle was built with names itself here ("VST 3.x.y").
        EXPECT_EQ(std::string(info2.sdkVersion).rfind("VST 3.", 0), 0u) << info2.sdkVersion;

        PClassInfoW infoW;
        ASSERT_EQ(factory3->getClassInfoUnicode(index, &infoW), kResultOk);
        // Each field's own array size bounds the read, so a missing terminator cannot run into the
        // next field.
        EXPECT_EQ(fromString128(infoW.name, PClassInfo::kNameSize), utf16("Zindo Vexla Free"));
        EXPECT_EQ(fromString128(infoW.vendor, PClassInfo2::kVendorSize), utf16("Zindo Audio"));
        EXPECT_EQ(fromString128(infoW.version, PClassInfo2::kVersionSize), utf16("1.5.0"));
        // PClassInfoW keeps subCategories as an 8-bit string, so it is compared as plain char
        // text.
        EXPECT_STREQ(infoW.subCategories, "Fx|Pitch|Shift|Modulation");
        EXPECT_EQ(bytesOf(infoW.cid), e.id);
    }

    // Releases the references query took, in reverse order.
    factory3->release();
    factory2->release();
}

TEST_F(Vst3Factory, ComponentHasOneSixteenChannelMidiInputAndNoMidiOutput)
{
    const int32 index = classIndex("Audio Module Class");
    ASSERT_GE(index, 0);
    PClassInfo info;
    ASSERT_EQ(factory->getClassInfo(index, &info), kResultOk);

    void* object = nullptr;
    ASSERT_EQ(factory->createInstance(info.cid, Vst::IComponent_iid, &object), kResultOk);
    ASSERT_NE(object, nullptr);
    auto* component = static_cast<Vst::IComponent*>(object);
    // No host context is given; the component must still answer bus queries.
    ASSERT_EQ(component->initialize(nullptr), kResultOk);

    EXPECT_EQ(component->getBusCount(Vst::kEvent, Vst::kInput), 1);
    EXPECT_EQ(component->getBusCount(Vst::kEvent, Vst::kOutput), 0);

    Vst::BusInfo bus {};
    ASSERT_EQ(component->getBusInfo(Vst::kEvent, Vst::kInput, 0, bus), kResultOk);
    EXPECT_EQ(bus.mediaType, Vst::kEvent);
    EXPECT_EQ(bus.direction, Vst::kInput);
    // One channel per MIDI channel, 16 in all.
    EXPECT_EQ(bus.channelCount, 16);
    EXPECT_EQ(bus.busType, Vst::kMain);
    EXPECT_EQ(fromString128(bus.name, 128), utf16("MIDI Input"));

    Vst::BusInfo none {};
    // With no output event bus, index 0 must be refused.
    EXPECT_NE(component->getBusInfo(Vst::kEvent, Vst::kOutput, 0, none), kResultOk);

    // The main audio buses come from the processor: stereo "Input" and "Output".
    ASSERT_EQ(component->getBusCount(Vst::kAudio, Vst::kInput), 1);
    ASSERT_EQ(component->getBusCount(Vst::kAudio, Vst::kOutput), 1);
    Vst::BusInfo audioIn {}, audioOut {};
    ASSERT_EQ(component->getBusInfo(Vst::kAudio, Vst::kInput, 0, audioIn), kResultOk);
    ASSERT_EQ(component->getBusInfo(Vst::kAudio, Vst::kOutput, 0, audioOut), kResultOk);
    EXPECT_EQ(fromString128(audioIn.name, 128), utf16("Input"));
    EXPECT_EQ(fromString128(audioOut.name, 128), utf16("Output"));
    EXPECT_EQ(audioIn.channelCount, 2);
    EXPECT_EQ(audioOut.channelCount, 2);
    EXPECT_EQ(audioIn.busType, Vst::kMain);
    EXPECT_EQ(audioOut.busType, Vst::kMain);

    // The component points hosts at the controller class.
    TUID controller {};
    ASSERT_EQ(component->getControllerClassId(controller), kResultOk);
    EXPECT_EQ(bytesOf(controller), controllerId);

    // terminate pairs with initialize and comes before the last release.
    EXPECT_EQ(component->terminate(), kResultOk);
    component->release();
}

TEST_F(Vst3Factory, EveryComponentGetsItsOwnInstance)
{
    const int32 index = classIndex("Audio Module Class");
    ASSERT_GE(index, 0);
    PClassInfo info;
    ASSERT_EQ(factory->getClassInfo(index, &info), kResultOk);

    void* first = nullptr;
    void* second = nullptr;
    ASSERT_EQ(factory->createInstance(info.cid, Vst::IComponent_iid, &first), kResultOk);
    ASSERT_EQ(factory->createInstance(info.cid, Vst::IComponent_iid, &second), kResultOk);
    // Distinct pointers show the factory does not hand out one shared component; each carries its
    // own reference, released below.
    EXPECT_NE(first, second);
    static_cast<Vst::IComponent*>(first)->release();
    static_cast<Vst::IComponent*>(second)->release();

    // Unknown class IDs are refused rather than answered with something else.
    TUID unknown {};
    void* nothing = nullptr;
    EXPECT_NE(factory->createInstance(unknown, Vst::IComponent_iid, &nothing), kResultOk);
    // The out pointer must also stay null on refusal, so a host that checks only the pointer gets
    // no object.
    EXPECT_EQ(nothing, nullptr);
}
