// The memory card: its partition's block device "/dev/block/mmcblk1p1", the SD host's sysfs
// tree down to the card's block device, and the "/sys/block/mmcblk1" link into it, as the
// kernel shows a card in the "quorvin-sdhci.0" host. Without a card the host and its
// "mmc_host/mmc1" entry stay and the card entry, the link and the block device go.
//
// The card's file system is the folder "/sim/sdcard/card": the root's `mount` stand-in makes
// it appear at "/sdcard" (platform/mount.h) as long as the card's block device is there, and
// the block device's sidecar "/sim/dev/block/mmcblk1p1/" gives its size, free space and write
// protection.
//
// Scenario section "sdcard": present (0|1), host_in_platform (false: the host sits directly
// in /sys/devices), capacity_mb (default 7580), write ("ok", "protected": the card's lock
// switch is on, "full": no room for a new file).
#include <cstdlib>
#include <string>

#include "sim/core/sim_files.h"
#include "sim/sim_area.h"

namespace {

const char kPartition[] = "/dev/block/mmcblk1p1";
const char kCardStateFile[] = "/sim/sdcard/host_dir";  // where this root's host sits
const char kCardFiles[] = "/sim/sdcard/card";
const char kPartitionSidecar[] = "/sim/dev/block/mmcblk1p1";
const long kDefaultCapacityMb = 7580;  // what an 8 GB card offers after formatting

// The card's write state: "ok", "protected" or "full".
int write_card_state(const SimContext &ctx, const std::string &state, std::string *error) {
    if (state != "ok" && state != "protected" && state != "full")
        return sim_fail(error, "want ok, protected or full");
    std::string size;
    if (sim_read_file(ctx.host(std::string(kPartitionSidecar) + "/size_kb"), &size) != 0)
        return sim_fail(error, "the card's sidecar is missing");
    long size_kb = atol(size.c_str());
    // A fresh card is nearly empty: the file system's own tables take a little.
    long free_kb = state == "full" ? 0 : size_kb - size_kb / 500;
    std::string dir = ctx.host(kPartitionSidecar);
    if (sim_write_file(dir + "/free_kb", std::to_string(free_kb) + "\n", error) != 0 ||
        sim_write_file(dir + "/read_only", state == "protected" ? "1\n" : "0\n", error) != 0)
        return -1;
    return 0;
}

std::string host_dir(const SimContext &ctx) {
    std::string dir = sim_read_value(ctx.host(kCardStateFile));
    return dir.empty() ? "/sys/devices/platform/quorvin-sdhci.0" : dir;
}

int insert_card(const SimContext &ctx, bool present, std::string *error) {
    std::string host = host_dir(ctx);
    std::string card = host + "/mmc_host/mmc1/mmc1:0001";
    if (!present) {
        sim_remove_tree(ctx.host("/sys/block/mmcblk1"));
        sim_remove_tree(ctx.host(card));
        sim_remove_tree(ctx.host(kPartition));
        return 0;
    }
    if (sim_mkdirs(ctx.host(card + "/block/mmcblk1/mmcblk1p1")) != 0)
        return sim_fail(error, "cannot make the card's sysfs folders");
    // The link is relative, as the kernel's are: "../devices/..." from /sys/block.
    std::string target = ".." + card.substr(4) + "/block/mmcblk1";
    if (sim_make_link(target, ctx.host("/sys/block/mmcblk1"), error) != 0) return -1;
    // A small stand-in for the partition: the programs only open it.
    return sim_write_file(ctx.host(kPartition), std::string(4096, '\0'), error);
}

int sdcard_build(const SimContext &ctx, std::string *error) {
    const nlohmann::json &s = sim_section(ctx, "sdcard");
    std::string host = sim_json_bool(s, "host_in_platform", true)
                           ? "/sys/devices/platform/quorvin-sdhci.0"
                           : "/sys/devices/quorvin-sdhci.0";
    if (sim_write_file(ctx.host(kCardStateFile), host + "\n", error) != 0 ||
        sim_mkdirs(ctx.host(host + "/mmc_host/mmc1")) != 0 || sim_mkdirs(ctx.host("/sys/block")) ||
        sim_mkdirs(ctx.host("/sdcard")) != 0 || sim_mkdirs(ctx.host(kCardFiles)) != 0)
        return sim_fail(error, "cannot make the SD host's folders");
    long capacity_mb = sim_json_int(s, "capacity_mb", kDefaultCapacityMb);
    std::string dir = ctx.host(kPartitionSidecar);
    if (sim_write_file(dir + "/contents", std::string(kCardFiles) + "\n", error) != 0 ||
        sim_write_file(dir + "/size_kb", std::to_string(capacity_mb * 1024) + "\n", error) != 0 ||
        write_card_state(ctx, sim_json_string(s, "write", "ok"), error) != 0)
        return -1;
    return insert_card(ctx, sim_json_bool(s, "present", true), error);
}

int set_sdcard(const SimContext &ctx, const std::string &value, std::string *error) {
    if (value != "0" && value != "1") return sim_fail(error, "want 0 (no card) or 1 (card in)");
    return insert_card(ctx, value == "1", error);
}

int set_sdcard_write(const SimContext &ctx, const std::string &value, std::string *error) {
    return write_card_state(ctx, value, error);
}

const SimSetting kSdcardSettings[] = {
    {"sdcard", "0|1: memory card removed or inserted", set_sdcard},
    {"sdcard.write", "ok|protected|full: the card takes writes, is write-protected, or is full",
     set_sdcard_write},
    {nullptr, nullptr, nullptr},
};

const SimArea kSdcardArea = {"sdcard", sdcard_build, nullptr, nullptr, kSdcardSettings};

}  // namespace

SIM_AREA(kSdcardArea);
