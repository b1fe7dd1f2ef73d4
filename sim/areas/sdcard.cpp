// The memory card: its partition's block device "/dev/block/mmcblk1p1", the SD host's sysfs
// tree down to the card's block device, and the "/sys/block/mmcblk1" link into it, as the
// kernel shows a card in the "quorvin-sdhci.0" host. Without a card the host and its
// "mmc_host/mmc1" entry stay and the card entry, the link and the block device go.
//
// Scenario section "sdcard": present (0|1), host_in_platform (false: the host sits directly
// in /sys/devices).
#include <string>

#include "sim/core/sim_files.h"
#include "sim/sim_area.h"

namespace {

const char kPartition[] = "/dev/block/mmcblk1p1";
const char kCardStateFile[] = "/sim/sdcard/host_dir";  // where this root's host sits

std::string host_dir(const SimContext &ctx) {
    std::string text;
    if (sim_read_file(ctx.host(kCardStateFile), &text) == 0 && !text.empty()) {
        while (!text.empty() && text.back() == '\n') text.pop_back();
        return text;
    }
    return "/sys/devices/platform/quorvin-sdhci.0";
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
        sim_mkdirs(ctx.host("/sdcard")) != 0)
        return sim_fail(error, "cannot make the SD host's folders");
    return insert_card(ctx, sim_json_bool(s, "present", true), error);
}

int set_sdcard(const SimContext &ctx, const std::string &value, std::string *error) {
    if (value != "0" && value != "1") return sim_fail(error, "want 0 (no card) or 1 (card in)");
    return insert_card(ctx, value == "1", error);
}

const SimSetting kSdcardSettings[] = {
    {"sdcard", "0|1: memory card removed or inserted", set_sdcard},
    {nullptr, nullptr, nullptr},
};

const SimArea kSdcardArea = {"sdcard", sdcard_build, nullptr, nullptr, kSdcardSettings};

}  // namespace

SIM_AREA(kSdcardArea);
