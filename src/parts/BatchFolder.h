#pragma once

#include <optional>
#include <string>
#include <vector>

#include "sign/Minisign.h"

namespace flashweld {

// A batch's folder checked against its report: every unit's outputs read again and compared
// with the sizes, SHA-256 and merged image's CRC the report gives, each merged image (or, from a
// container, each work image) checked as an image, and, with a public key, the signatures of
// report.csv and of each record there (record.jsonl, or the shards' record.K-of-N.jsonl).
struct BatchFolderCheck {
  struct Unit {
    std::string unit;
    std::size_t outputs = 0;            // outputs read and found as the report has them
    std::vector<std::string> problems;  // each naming the file; empty when the unit holds
  };
  std::vector<Unit> units;  // in the report's order
  struct Signature {
    std::string file;             // the .minisig file
    std::string trusted_comment;  // when it holds
    std::string problem;          // empty when it holds
  };
  std::vector<Signature> signatures;
  std::size_t UnitsWithProblems() const;
  std::size_t SignatureProblems() const;
  // The last line of the check of dir: what differs (and whether anything does), or that every
  // output is as the report has it, and by which key the files are signed.
  struct Verdict {
    bool holds = false;
    std::string line;
  };
  Verdict VerdictOf(const std::string& dir,
                    const std::optional<MinisignPublicKey>& public_key) const;
};

// Checks the batch folder dir (holding report.csv), jobs units at a time. Raises IoError when
// the report cannot be read, and refuses a report that is not one, naming it.
Checked<BatchFolderCheck> CheckBatchFolder(const std::string& dir,
                                           const std::optional<MinisignPublicKey>& public_key,
                                           unsigned jobs);

}  // namespace flashweld
