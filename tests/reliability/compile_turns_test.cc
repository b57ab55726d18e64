// Two compile runs at once in one door directory, as a nightly job and the
// sysop by hand would start them, run against the built marl: they share
// scores.fmt and scores.blt, so they take turns, and each run gives whole
// bulletins.
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "tests/e2e_support.h"
#include "tests/reliability/mode_runner.h"

namespace marl_reliability {
namespace {

using marl_e2e::RunResult;

using marl_e2e::kCompiling;

// DOOR001 .. DOOR300, with counts that differ, so that a door missing from
// a bulletin changes its bytes.
std::string many_doors(int count) {
  std::string registered;
  for (int i = 1; i <= count; ++i) {
    std::string number = std::to_string(i);
    registered += door_record(
        "DOOR" + std::string(3 - number.size(), '0') + number, i % 97 + 1);
  }
  return registered;
}

struct LoopOutcome {
  int runs = 0;
  std::vector<std::string> failures;  // one line per run that went wrong
};

class CompileTurns : public marl_e2e::MarlTest {
 protected:
  // Reads the bulletins while no compile run is writing them: during a run
  // of its own turn, as another compile run would wait for it.
  void read_bulletins(std::string* ans, std::string* asc) const {
    int turn = marl_e2e::hold_marl_lock(scratch(), 1);
    ASSERT_GE(turn, 0);
    *ans = bytes_of("BULL.ANS");
    *asc = bytes_of("BULL.ASC");
    close(turn);
  }

  LoopOutcome compile_loop(int runs, const std::string& ans,
                           const std::string& asc) const {
    LoopOutcome outcome;
    marl_e2e::Command command = marl_command({"COMPILE"});
    command.timeout_milliseconds = 30000;
    for (int i = 0; i < runs; ++i) {
      RunResult result = marl_e2e::run_program(command);
      ++outcome.runs;
      std::string what = "run " + std::to_string(i) + ": ";
      if (result.ending() != "exit 0" || result.out != kCompiling) {
        outcome.failures.push_back(what + result.ending() + " " + result.out);
      }
      std::string got_ans, got_asc;
      read_bulletins(&got_ans, &got_asc);
      if (got_ans != ans || got_asc != asc) {
        outcome.failures.push_back(what + "bulletins of " +
                                   std::to_string(got_ans.size()) + " and " +
                                   std::to_string(got_asc.size()) + " bytes");
      }
    }
    return outcome;
  }
};

TEST_F(CompileTurns, TwoLoopsOfCompileRunsGiveWholeBulletins) {
  const std::string registered = many_doors(300);
  put_file("GAME.DAT", registered);
  put_file("MARL.CFG", "BULL\r\n");
  RunResult clean = marl({"COMPILE"});
  ASSERT_EQ(clean.ending(), "exit 0");
  ASSERT_EQ(clean.out, kCompiling);
  const std::string ans = bytes_of("BULL.ANS");
  const std::string asc = bytes_of("BULL.ASC");

  constexpr int kRuns = 120;
  LoopOutcome nightly, by_hand;
  std::thread other([&] { nightly = compile_loop(kRuns, ans, asc); });
  by_hand = compile_loop(kRuns, ans, asc);
  other.join();

  EXPECT_EQ(nightly.runs + by_hand.runs, 2 * kRuns);
  for (const LoopOutcome* loop : {&nightly, &by_hand}) {
    EXPECT_EQ(loop->failures, std::vector<std::string>{});
  }
  EXPECT_EQ(bytes_of("GAME.DAT"), registered);
  EXPECT_EQ(marl_e2e::entries(scratch()),
            (std::vector<std::string>{"BULL.ANS", "BULL.ASC", "GAME.DAT",
                                      "MARL.CFG"}));
}

}  // namespace
}  // namespace marl_reliability
