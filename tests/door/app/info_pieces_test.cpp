// The information screen's frames: each shown line leaves in pieces of at most 70 characters.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "door/app/service_config.h"
#include "door/app/service_info.h"
#include "door/app/start_settings.h"
#include "wire/host_contract.h"
#include "scratch_dir.h"
#include "tests/door/support/door_fixture.h"

namespace app {
namespace {

class InfoPieces : public host_test::HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        settings = StartSettings{};
        config = ServiceConfig{};
        std::strcpy(config.system_name, "Test BBS");
        ASSERT_NE(getcwd(home, sizeof home), nullptr);
        ASSERT_EQ(chdir(scratch.dir().c_str()), 0);
        machine.on_receive_empty = [this](uint16_t queue) {
            if (queue != machine.input_queue) return;
            machine.type_line("");
            ++answers;
        };
        attach();
        contract::store_u16(machine.user_record(machine.node) + contract::user_record::kScreenLines, 0);
    }

    void TearDown() override {
        EXPECT_EQ(chdir(home), 0);
    }

    // The texts of the door's text frames after the heading and the page colour.
    std::vector<std::string> texts_after_page_colour() const {
        std::vector<std::string> texts;
        bool page = false;
        for (const fake::SentFrame& f : machine.sent_of_type(contract::kFrameText)) {
            const std::string text(reinterpret_cast<const char*>(f.bytes.data()) + 4);
            if (page) texts.push_back(text);
            if (text == "\x1b[1;37m") page = true;
        }
        return texts;
    }

    char home[PATH_MAX] = {};
    testsupport::ScratchDir scratch;
    int answers = 0;
};

TEST_F(InfoPieces, ALineOf150ShownCharactersGoesAs70And70And10) {
    // 141 characters and one "$system", which becomes 8, then the line end: 150 shown.
    const std::string line = std::string(70, 'a') + "$system" + std::string(70, 'b') + "c";
    std::ofstream("tollex.txt", std::ios::binary) << line << "\r\nshort\r\n\r\n";
    show_service_info(config, 0);
    const std::string shown = std::string(70, 'a') + "Test BBS" + std::string(70, 'b') + "c\r";
    ASSERT_EQ(shown.size(), 150u);
    const std::vector<std::string> expected = {shown.substr(0, 70), shown.substr(70, 70),
                                               shown.substr(140), "short\r", "\r",
                                               "\x1b[1;36m[ENTER] to continue, 'quit' to stop> "};
    EXPECT_EQ(texts_after_page_colour(), expected);
    EXPECT_EQ(answers, 1);
}

TEST_F(InfoPieces, ALineThatBeginsWithAZeroByteSendsOnlyItsLineEnd) {
    // The zero byte ends the line's text, so what follows it is not shown; the line still ends.
    std::ofstream("tollex.txt", std::ios::binary) << std::string("\0gone\r\nkept\r\n", 13);
    show_service_info(config, 0);
    const std::vector<std::string> expected = {"\r", "kept\r",
                                               "\x1b[1;36m[ENTER] to continue, 'quit' to stop> "};
    EXPECT_EQ(texts_after_page_colour(), expected);
}

}  // namespace
}  // namespace app
