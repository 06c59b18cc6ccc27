// Fixture of the launch-gate and mod-commit tests: a scripted mod provider whose every slot
// is a field (answers, errors, exceptions) with call counts and the paths it was handed.
#pragma once

#include <stdint.h>

#include <stdexcept>
#include <string>

#include "mods/nes/mod_launcher_provider.h"

namespace gate_test {

// What a scripted callback does: answer, throw a std::runtime_error, or throw an int.
enum Throw { kNoThrow = 0, kThrowStd = 1, kThrowOther = 2 };

struct FakeProvider {
  int commit_answer = 1;
  Throw commit_throws = kNoThrow;
  const char *error_answer = "";
  int prepare_answer = 1;
  Throw prepare_throws = kNoThrow;
  uint64_t revision_answer = 42;
  Throw revision_throws = kNoThrow;
  int commit_calls = 0, prepare_calls = 0, revision_calls = 0, progress_calls = 0;
  const char *commit_path = nullptr;  // the pointer the last commit was given
  std::string commit_path_text = "(none)";
  std::string prepare_path_text = "(none)";
  VorelLauncherCModProvider table{};

  static FakeProvider *self(void *u) { return static_cast<FakeProvider *>(u); }
  static void raise(Throw how, const char *what) {
    if (how == kThrowStd) throw std::runtime_error(what);
    if (how == kThrowOther) throw 7;
  }

  // offer: which slots exist; prepared: the prepared_commit flag.
  FakeProvider(bool commit, bool error, bool prepare, bool revision, bool prepared, bool progress = false) {
    table.user = this;
    if (commit) {
      table.commit = [](void *u, const char *path) {
        FakeProvider *f = self(u);
        f->commit_calls++;
        f->commit_path = path;
        f->commit_path_text = path ? path : "(null)";
        raise(f->commit_throws, "commit broke");
        return f->commit_answer;
      };
    }
    if (error) table.error = [](void *u) { return self(u)->error_answer; };
    if (prepare) {
      table.prepare = [](void *u, const char *path) {
        FakeProvider *f = self(u);
        f->prepare_calls++;
        f->prepare_path_text = path ? path : "(null)";
        raise(f->prepare_throws, "prepare broke");
        return f->prepare_answer;
      };
    }
    if (revision) {
      table.revision = [](void *u) {
        FakeProvider *f = self(u);
        f->revision_calls++;
        raise(f->revision_throws, "revision broke");
        return f->revision_answer;
      };
    }
    if (progress) {
      table.commit_with_progress = [](void *u, const char *path, VorelLauncherCModReport report, void *ctx) {
        FakeProvider *f = self(u);
        f->progress_calls++;
        f->commit_path_text = path ? path : "(null)";
        raise(f->commit_throws, "progress commit broke");
        report(ctx, 0.5f, "half way");
        return f->commit_answer;
      };
    }
    table.prepared_commit = prepared ? 1 : 0;
  }
  FakeProvider(const FakeProvider &) = delete;
};

}  // namespace gate_test
