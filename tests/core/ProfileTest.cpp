/*
 * Tests Profile, a set of settings fields that are loaded from and saved to an INI file at
 * profilePath through IniFile, with some credentials enciphered by ProfileCipher. The fixture owns
 * a TempFolder, and loadFrom writes a given text to profile.ini and loads it into a fresh Profile,
 * asserting that the load succeeded. The tests cover defaults for a missing file, the exact saved
 * layout, a full round trip, keeping hand-written content, lenient parsing on load, strict
 * checking in setByName, and refusing to save over a folder.
 */
#include "core/Profile.h"

#include "core/IniFile.h"
#include "core/ProfileCipher.h"

#include "TempFolder.h"

#include <gtest/gtest.h>

#include <limits>

namespace velmora {
namespace {

using coretest::readWholeFile;
using coretest::TempFolder;
using coretest::writeWholeFile;

class ProfileTest : public ::testing::Test {
protected:
    // Each call rewrites profile.ini in the fixture's folder, so several loads in one test each
    // start from the given text alone.
    Profile loadFrom(const std::string& content)
    {
        writeWholeFile(m_folder.file("profile.ini"), content);
        Profile profile;
        profile.profilePath = m_folder.file("profile.ini");
        EXPECT_TRUE(profile.load());
        return profile;
    }

    std::string path() const { return m_folder.file("profile.ini"); }

    TempFolder m_folder;
};

TEST_F(ProfileTest, MissingFileGivesTheDefaults)
{
    Profile profile;
    profile.profilePath = path();
    // nodeName is set beforehand so the test shows that load resets fields to their defaults when
    // the file is missing, rather than keeping earlier values.
    profile.nodeName = "stale";
    ASSERT_TRUE(profile.load());

    EXPECT_EQ(profile.account, "");
    EXPECT_EQ(profile.password, "");
    EXPECT_EQ(profile.nodeName, "");
    EXPECT_EQ(profile.location, "JP");
    EXPECT_FALSE(profile.publicAccess);
    EXPECT_FALSE(profile.sharePublic);
    EXPECT_TRUE(profile.autoLogin);
    EXPECT_FALSE(profile.autoTasktray);
    EXPECT_TRUE(profile.upnp);
    EXPECT_FALSE(profile.useDesktopSearch);
    EXPECT_FALSE(profile.isDisclosure);
    EXPECT_EQ(profile.proxyPort, 1);
    EXPECT_TRUE(profile.proxyAuth);
    EXPECT_EQ(profile.gdsId, 0);
    EXPECT_EQ(profile.dsResItemCount, 15);
    EXPECT_EQ(profile.rootPath, "");
    EXPECT_EQ(profile.logMask, 1u);
    EXPECT_TRUE(profile.accessLog);
    EXPECT_TRUE(profile.startUp);

    // A fresh Profile that shares only profilePath must equal the loaded one, which ties the
    // constructor's values to those load gives for a missing file.
    Profile fresh;
    fresh.profilePath = path();
    EXPECT_EQ(profile, fresh) << "a new Profile starts at the defaults too";
}

TEST_F(ProfileTest, SaveWritesEveryKeyInItsOrderAndFormat)
{
    Profile profile;
    profile.profilePath = path();
    profile.logMask = 1;
    ASSERT_TRUE(profile.save());
    // The expected text fixes the section order, the key order and each value's format. Bools are
    // written as 0 or 1, Proxy_Port in decimal and LogMask as six hexadecimal digits, with one
    // blank line between sections. Unset credentials appear as empty values.
    EXPECT_EQ(readWholeFile(path()),
              "[VelmoraInfo]\n"
              "Account=\n"
              "Password=\n"
              "NodeName=\n"
              "Location=JP\n"
              "\n"
              "[GeneralInfo]\n"
              "PublicAccess=0\n"
              "AutoLogin=1\n"
              "AutoTasktray=0\n"
              "UPnP=1\n"
              "UseGoogleDesktopSearch=0\n"
              "MappingDirMyStorage=\n"
              "MappingDirPublicHtml=\n"
              "SharePublic=0\n"
              "ShareID=\n"
              "SharePass=\n"
              "\n"
              "[LimitInfo]\n"
              "IsDisclosure=0\n"
              "AuthID=\n"
              "AuthPass=\n"
              "\n"
              "[CVInfo]\n"
              "Broker=\n"
              "Account=\n"
              "Password=\n"
              "BrokerCA=\n"
              "\n"
              "[ProxyInfo]\n"
              "Proxy_Host=\n"
              "Proxy_Port=1\n"
              "Proxy_Auth=1\n"
              "Proxy_Account=\n"
              "Proxy_Password=\n"
              "\n"
              "[AppInfo]\n"
              "GDS_ID=0\n"
              "DSResItemCount=15\n"
              "RootPath=\n"
              "AuthPath=\n"
              "LogMask=000001\n"
              "StartUp=1\n"
              "AccessLog=1\n"
              "MailDir=\n"
              "AccountService=\n");
}

TEST_F(ProfileTest, EveryFieldSurvivesSaveAndLoad)
{
    // Every field is moved away from its default, with values at the edges such as port 65535, a
    // negative GDS_ID and a path with multibyte characters. The equality after load then catches
    // any field that is not saved or that reads back differently.
    Profile saved;
    saved.profilePath = path();
    saved.account = "me@example.com";
    saved.password = "pass word";
    saved.nodeName = "node";
    saved.brokerCa = "/etc/velmora/relay-ca.pem";
    saved.accountService = "https://accounts.example:8443";
    saved.location = "US";
    saved.publicAccess = true;
    saved.sharePublic = true;
    saved.shareId = "share";
    saved.sharePass = "share-pass";
    saved.autoLogin = false;
    saved.autoTasktray = true;
    saved.upnp = false;
    saved.useDesktopSearch = true;
    saved.mappingDirMyStorage = "/data/\xE6\x97\xA5\xE6\x9C\xAC/MyStorage";
    saved.mappingDirPublicHtml = "/data/public_html";
    saved.isDisclosure = true;
    saved.authId = "auth-id";
    saved.authPass = "auth-pass";
    saved.broker = "relay.example.net:443";
    saved.relayAccount = "relay-account";
    saved.relayPassword = "relay-password";
    saved.proxyHost = "proxy";
    saved.proxyPort = 65535;
    saved.proxyAuth = false;
    saved.proxyAccount = "proxy-account";
    saved.proxyPassword = "proxy-password";
    saved.gdsId = -7;
    saved.dsResItemCount = 40;
    saved.rootPath = "/data";
    saved.authPath = "/usr/share/velmoradesk/auth";
    saved.mailDir = "/home/me/Maildir";
    saved.logMask = 0x100001;
    saved.accessLog = false;
    saved.startUp = false;
    ASSERT_TRUE(saved.save());

    Profile loaded;
    loaded.profilePath = path();
    ASSERT_TRUE(loaded.load());
    EXPECT_EQ(loaded, saved);

    // Credentials of the relay, the proxy and the account are enciphered; the share and
    // limit passwords are stored plain.
    IniFile file;
    // Reading the file with IniFile directly checks the stored form, not what Profile makes of it.
    ASSERT_TRUE(file.load(path()));
    const struct {
        const char* section;
        const char* key;
        std::string plain;
    } enciphered[] = {
        {"VelmoraInfo", "Password", saved.password}, {"CVInfo", "Broker", saved.broker},
        {"CVInfo", "Account", saved.relayAccount},   {"CVInfo", "Password", saved.relayPassword},
        {"ProxyInfo", "Proxy_Password", saved.proxyPassword},
    };
    // Each enciphered key must hold exactly encryptProfileValue of its plain text, and that plain
    // text must appear nowhere in the file.
    for (const auto& e : enciphered) {
        EXPECT_EQ(file.get(e.section, e.key), encryptProfileValue(e.plain)) << e.key;
        EXPECT_EQ(readWholeFile(path()).find(e.plain), std::string::npos) << e.key;
    }
    EXPECT_EQ(file.get("GeneralInfo", "SharePass"), "share-pass");
    EXPECT_EQ(file.get("LimitInfo", "AuthPass"), "auth-pass");
    // 0x100001 is stored as its hex digits with no 0x prefix.
    EXPECT_EQ(file.get("AppInfo", "LogMask"), "100001");
}

TEST_F(ProfileTest, SaveKeepsCommentsUnknownKeysAndTheirOrder)
{
    // The lower-case [velmorainfo] section and the capitalised ACCOUNT key are matched to
    // Profile's own names. Save therefore updates that line in place and keeps its spelling.
    Profile profile = loadFrom(
        "; written by hand\n"
        "[Extra]\n"
        "Kept=yes\n"
        "\n"
        "[velmorainfo]\n"
        "ACCOUNT = old@example.com\n"
        "Unknown=stays\n"
        "; trailing note\n");
    EXPECT_EQ(profile.account, "old@example.com");
    profile.account = "new@example.com";
    ASSERT_TRUE(profile.save());

    const std::string text = readWholeFile(path());
    // rfind from position 0 matches only at the start, so the file must begin with this text.
    // [Extra] stays first. The missing VelmoraInfo keys come after the section's last key and
    // before its trailing comment, and the remaining sections follow.
    EXPECT_EQ(text.rfind("; written by hand\n"
                         "[Extra]\n"
                         "Kept=yes\n"
                         "\n"
                         "[velmorainfo]\n"
                         "ACCOUNT=new@example.com\n"
                         "Unknown=stays\n"
                         "Password=\n"
                         "NodeName=\n"
                         "Location=JP\n"
                         "; trailing note\n"
                         "\n"
                         "[GeneralInfo]\n",
                         0),
              0u)
        << text;
}

TEST_F(ProfileTest, LoadReadsValuesAsThePlatformReaderWould)
{
    // LogMask must be one hexadecimal number that fits in 32 bits, with an optional 0x; anything
    // else keeps the default 000001. DSResItemCount takes its leading digits and clamps
    // 99999999999 to the int maximum. Proxy_Port keeps the low 16 bits: 70000 − 65536 = 4464, and
    // −1 becomes 65535. StartUp turns a non-zero number into 1. A damaged Password reads as empty.
    const struct {
        const char* line;  // under [AppInfo] unless it names its own section
        const char* name;
        const char* expected;
    } cases[] = {
        {"LogMask=000001", "AppInfo.LogMask", "000001"},
        {"LogMask=0000001", "AppInfo.LogMask", "000001"},
        {"LogMask=100001", "AppInfo.LogMask", "100001"},
        {"LogMask=0", "AppInfo.LogMask", "000000"},
        {"LogMask=0x10", "AppInfo.LogMask", "000010"},
        {"LogMask=ffffffff", "AppInfo.LogMask", "ffffffff"},
        {"LogMask=100001 junk", "AppInfo.LogMask", "000001"},  // text after the number
        {"LogMask=zz", "AppInfo.LogMask", "000001"},           // no hexadecimal digit at all
        {"LogMask=", "AppInfo.LogMask", "000001"},
        {"LogMask=100000000", "AppInfo.LogMask", "000001"},  // beyond 32 bits
        {"DSResItemCount=40", "AppInfo.DSResItemCount", "40"},
        {"DSResItemCount=12abc", "AppInfo.DSResItemCount", "12"},
        {"DSResItemCount=abc", "AppInfo.DSResItemCount", "15"},  // non-numeric: default
        {"DSResItemCount=", "AppInfo.DSResItemCount", "15"},
        {"DSResItemCount=-3", "AppInfo.DSResItemCount", "-3"},
        {"DSResItemCount=99999999999", "AppInfo.DSResItemCount", "2147483647"},
        {"StartUp=0", "AppInfo.StartUp", "0"},
        {"StartUp=-2", "AppInfo.StartUp", "1"},
        {"StartUp=off", "AppInfo.StartUp", "1"},
        {"GDS_ID=42x", "AppInfo.GDS_ID", "42"},
        {"GDS_ID=abc", "AppInfo.GDS_ID", "0"},  // converted, not defaulted
        {"[ProxyInfo]\nProxy_Port=8080", "ProxyInfo.Proxy_Port", "8080"},
        {"[ProxyInfo]\nProxy_Port=70000", "ProxyInfo.Proxy_Port", "4464"},  // held in 16 bits
        {"[ProxyInfo]\nProxy_Port=-1", "ProxyInfo.Proxy_Port", "65535"},
        {"[ProxyInfo]\nProxy_Port=x", "ProxyInfo.Proxy_Port", "1"},
        {"[VelmoraInfo]\nLocation=", "VelmoraInfo.Location", ""},  // present and empty
        {"[VelmoraInfo]\nLocation=ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789", "VelmoraInfo.Location",
         "ABCDEFGHIJKLMNOPQRSTUVWXYZ01234"},  // cut to the 31 characters of a 32-character buffer
        {"[VelmoraInfo]\nLocation=\xFF" "a", "VelmoraInfo.Location", "\xEF\xBF\xBD" "a"},
        {"[VelmoraInfo]\nPassword=0123456789abcdef", "VelmoraInfo.Password", ""},  // damaged
        {"[VelmoraInfo]\nPassword=0123456789", "VelmoraInfo.Password", ""},
    };
    for (const auto& c : cases) {
        const std::string line = c.line;
        // A line starting with '[' brings its own section; any other line is placed under
        // [AppInfo]. Either way it is ended with '\n' before being written.
        const Profile profile = loadFrom(line.starts_with('[') ? line + "\n" : "[AppInfo]\n" + line + "\n");
        // getByName gives the field as text, so the mask reads in its six-digit hex form and bools
        // as 0 or 1.
        EXPECT_EQ(profile.getByName(c.name), c.expected) << c.line;
    }
}

TEST_F(ProfileTest, LongTextIsCutByCharactersNotBytes)
{
    std::string japanese;
    std::string emoji;
    // Forty repeats go past the 31-unit limit in both strings. 31 three-byte characters fit. Only
    // 15 four-byte characters fit, since they use 30 units and a 16th would need units 31 and 32.
    for (int i = 0; i < 40; ++i) {
        japanese += "\xE6\x97\xA5";   // one UTF-16 unit, three bytes
        emoji += "\xF0\x9F\x98\x80";  // two UTF-16 units
    }
    Profile profile = loadFrom("[VelmoraInfo]\nLocation=" + japanese + "\n");
    EXPECT_EQ(profile.location, japanese.substr(0, 31 * 3));
    profile = loadFrom("[VelmoraInfo]\nLocation=" + emoji + "\n");
    EXPECT_EQ(profile.location, emoji.substr(0, 15 * 4)) << "a pair is never split";
    const std::string tooLong(3000, 'a');
    // A valid enciphered value followed by 3000 extra characters no longer deciphers, so the
    // password reads as empty.
    profile = loadFrom("[VelmoraInfo]\nPassword=" + encryptProfileValue("x") + tooLong + "\n");
    EXPECT_EQ(profile.password, "");
}

TEST_F(ProfileTest, SetAndGetByName)
{
    // setByName trims blanks, matches section and key without regard to case, stores any non-zero
    // bool as 1, and keeps LogMask by its numeric value. So '0x1' reads back as 000001, and ten
    // digits with leading zeros fit as 0000ff.
    const struct {
        const char* name;
        std::string value;
        std::string readBack;
    } cases[] = {
        {"VelmoraInfo.Account", "me@example.com", "me@example.com"},
        {"velmorainfo.ACCOUNT", "  trimmed  ", "trimmed"},
        {"VelmoraInfo.Password", "s3cret", "s3cret"},
        {"CVInfo.Account", "relay", "relay"},
        {"VelmoraInfo.Location", std::string(31, 'L'), std::string(31, 'L')},
        {"GeneralInfo.UPnP", "0", "0"},
        {"GeneralInfo.PublicAccess", "7", "1"},
        {"ProxyInfo.Proxy_Port", "65535", "65535"},
        {"ProxyInfo.Proxy_Port", "0", "0"},
        {"AppInfo.DSResItemCount", "-5", "-5"},
        {"AppInfo.GDS_ID", "2147483647", "2147483647"},
        {"AppInfo.LogMask", "100001", "100001"},
        {"AppInfo.LogMask", "0x1", "000001"},
        {"AppInfo.LogMask", "00000000ff", "0000ff"},
        {"AppInfo.RootPath", "", ""},
    };
    for (const auto& c : cases) {
        Profile profile;
        // Each case starts from a new Profile, and an empty string from setByName means the value
        // was accepted.
        EXPECT_EQ(profile.setByName(c.name, c.value), "") << c.name << "=" << c.value;
        EXPECT_EQ(profile.getByName(c.name), c.readBack) << c.name << "=" << c.value;
    }
    // A name with no key part, or with a key the profile does not have, gives nullopt.
    EXPECT_EQ(Profile().getByName("AppInfo.Nothing"), std::nullopt);
    EXPECT_EQ(Profile().getByName("AppInfo"), std::nullopt);
}

TEST_F(ProfileTest, SetByNameRefusesWhatTheKeyCannotHold)
{
    // Each refusal message must contain the given phrase. Integer keys take only a whole decimal
    // number in int range, and Proxy_Port only 0 to 65535. LogMask takes one hexadecimal number
    // that fits in 32 bits, with nothing else. Location allows 31 characters and enciphered keys
    // kMaxEncipheredValueBytes bytes, and no key takes a line break or invalid UTF-8.
    const struct {
        std::string name;
        std::string value;
        const char* messagePart;
    } cases[] = {
        {"Nowhere.Account", "x", "unknown profile key"},
        {"VelmoraInfo.Nothing", "x", "unknown profile key"},
        {"VelmoraInfo", "x", "unknown profile key"},
        {"GeneralInfo.AutoLogin", "yes", "whole number"},
        {"AppInfo.DSResItemCount", "12abc", "whole number"},
        {"AppInfo.DSResItemCount", "2147483648", "whole number"},
        {"AppInfo.GDS_ID", "", "whole number"},
        {"ProxyInfo.Proxy_Port", "65536", "from 0 to 65535"},
        {"ProxyInfo.Proxy_Port", "-1", "from 0 to 65535"},
        {"AppInfo.LogMask", "zz", "hexadecimal"},
        {"AppInfo.LogMask", "1 2", "hexadecimal"},
        {"AppInfo.LogMask", "123456789", "hexadecimal"},
        {"VelmoraInfo.Location", std::string(32, 'L'), "at most 31 characters"},
        {"VelmoraInfo.Password", std::string(kMaxEncipheredValueBytes + 1, 'p'), "at most 244 bytes"},
        {"VelmoraInfo.NodeName", "two\nlines", "line breaks"},
        {"VelmoraInfo.NodeName", "bad\xFF", "UTF-8"},
    };
    for (const auto& c : cases) {
        Profile profile;
        // The copy taken before the call must equal the profile afterwards, so a refused value
        // changes no field.
        const Profile before = profile;
        const std::string message = profile.setByName(c.name, c.value);
        EXPECT_NE(message.find(c.messagePart), std::string::npos) << c.name << "=" << c.value << ": " << message;
        EXPECT_EQ(profile, before) << c.name;
    }
}

TEST_F(ProfileTest, EveryKeyNameIsReachableByName)
{
    // keyNames holds 35 names, starting with VelmoraInfo.Account and ending with
    // AppInfo.AccountService.
    const std::vector<std::string> names = Profile::keyNames();
    EXPECT_EQ(names.size(), 35u);
    EXPECT_EQ(names.front(), "VelmoraInfo.Account");
    EXPECT_EQ(names.back(), "AppInfo.AccountService");
    Profile profile;
    // Feeding every default back through setByName shows that what getByName prints is accepted as
    // input, including the six-digit LogMask and the empty texts.
    for (const std::string& name : names) {
        const auto value = profile.getByName(name);
        ASSERT_TRUE(value.has_value()) << name;
        EXPECT_EQ(profile.setByName(name, *value), "") << name << " refuses its own value";
    }
}

TEST_F(ProfileTest, SaveFailsWithoutClobberingAnUnreadableFile)
{
    Profile profile;
    // save fails when the folder named in profilePath does not exist.
    profile.profilePath = m_folder.file("no/such/folder/profile.ini");
    EXPECT_FALSE(profile.save());

    // With a folder standing at the profile path, load fails and Location still holds its default.
    // save fails rather than replacing the folder with a file.
    std::filesystem::create_directory(path());  // a folder where the file should be
    profile.profilePath = path();
    EXPECT_FALSE(profile.load());
    EXPECT_EQ(profile.location, "JP");
    EXPECT_FALSE(profile.save());
    EXPECT_TRUE(std::filesystem::is_directory(path()));
}

}  // namespace
}  // namespace velmora
