#pragma once
// Two network namespaces of the test's own, joined by a veth pair with private addresses:
// real game processes in them reach each other and nothing else. Needs root and the ip,
// nft and unshare tools; without them `why_not` says so, for the case to skip.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace gui::tilora {

inline std::string run(const std::string& command) {
    std::string out;
    if (FILE* pipe = popen((command + " 2>&1").c_str(), "r")) {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
        pclose(pipe);
    }
    return out;
}

inline bool quietly(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// Two namespaces joined by a veth pair: "hosts" 10.X.0.1/24 and "joiner" 10.X.0.2/24,
// both with loopback up. Removed again, whatever happened, when the object goes.
class NamespacePair {
public:
    // `kind` names the namespaces ("tilora-<kind>-h-<pid>", "tilora-<kind>-j-<pid>").
    explicit NamespacePair(const std::string& kind = "disc") : kind_(kind), tag_(std::to_string(getpid())) {
        sweep_leftovers();
        subnet_ = "10." + std::to_string(100 + getpid() % 100) + ".0.";
        hosts = "tilora-" + kind_ + "-h-" + tag_;
        joiner = "tilora-" + kind_ + "-j-" + tag_;
        if (geteuid() != 0) {
            why_not = "needs root to make network namespaces";
            return;
        }
        if (!quietly("command -v ip") || !quietly("command -v nft") || !quietly("command -v unshare")) {
            why_not = "ip, nft or unshare is missing (scripts/install-deps.sh installs them)";
            return;
        }
        if (!quietly("unshare -n true")) {
            why_not = "unshare -n fails here (no permission for a new network namespace)";
            return;
        }
        const std::string veth_h = "tdh" + tag_, veth_j = "tdj" + tag_;
        const std::vector<std::string> steps = {
            "ip netns add " + hosts,
            "ip netns add " + joiner,
            "ip -n " + hosts + " link add " + veth_h + " type veth peer name " + veth_j + " netns " + joiner,
            "ip -n " + hosts + " addr add " + subnet_ + "1/24 brd + dev " + veth_h,
            "ip -n " + joiner + " addr add " + subnet_ + "2/24 brd + dev " + veth_j,
            "ip -n " + hosts + " link set lo up",
            "ip -n " + joiner + " link set lo up",
            "ip -n " + hosts + " link set " + veth_h + " up",
            "ip -n " + joiner + " link set " + veth_j + " up",
        };
        for (const std::string& step : steps) {
            if (const std::string out = run("(" + step + " && echo ok)"); !out.ends_with("ok\n")) {
                failure = "a step making the namespaces failed: " + step + ": " + out;
                return;
            }
        }
        hosts_veth = veth_h;
        joiner_veth = veth_j;
        ready = true;
    }
    ~NamespacePair() {
        quietly("ip netns del " + hosts);
        quietly("ip netns del " + joiner);
    }
    NamespacePair(const NamespacePair&) = delete;
    NamespacePair& operator=(const NamespacePair&) = delete;

    std::string address(int host) const { return subnet_ + std::to_string(host); }
    // On the second network, once add_second_network has made it.
    std::string second_address(int host) const {
        return subnet_.substr(0, subnet_.size() - 2) + "1." + std::to_string(host);
    }

    // A second veth pair between the namespaces, 10.X.1.1/24 and 10.X.1.2/24: a host on
    // Wi-Fi and Ethernet at once. Empty when made, else what failed.
    std::string add_second_network() {
        const std::string veth_h = "td2h" + tag_, veth_j = "td2j" + tag_;
        for (const std::string& step : {
                 "ip -n " + hosts + " link add " + veth_h + " type veth peer name " + veth_j + " netns " + joiner,
                 "ip -n " + hosts + " addr add " + second_address(1) + "/24 brd + dev " + veth_h,
                 "ip -n " + joiner + " addr add " + second_address(2) + "/24 brd + dev " + veth_j,
                 "ip -n " + hosts + " link set " + veth_h + " up",
                 "ip -n " + joiner + " link set " + veth_j + " up",
             }) {
            if (const std::string out = run(step + " && echo ok"); out.find("ok") == std::string::npos)
                return step + ": " + out;
        }
        return {};
    }

    // why_not: what this machine cannot give (skips); failure: a step that broke although
    // it can (fails).
    std::string hosts, joiner, hosts_veth, joiner_veth, why_not, failure;
    bool ready = false;

    // For a fixture's SetUp: skips the case, with the reason printed where ctest shows it,
    // when this machine cannot make the pair, and fails it when making them broke. The
    // caller returns when `IsSkipped()`.
    void require() const {
        if (!why_not.empty()) {
            std::cout << "skipped: " << why_not << std::endl;
            GTEST_SKIP() << why_not;
        }
        ASSERT_TRUE(ready) << failure;
    }

private:
    // Namespaces of an earlier run that was killed before it could remove them.
    void sweep_leftovers() const {
        const std::regex ours("tilora-" + kind_ + "-[hj]-([0-9]+)");
        std::smatch match;
        const std::string list = run("ip netns list");
        for (auto it = std::sregex_iterator(list.begin(), list.end(), ours); it != std::sregex_iterator(); ++it) {
            const pid_t owner = std::stoi((*it)[1]);
            if (owner != getpid() && kill(owner, 0) != 0) quietly("ip netns del " + it->str());
        }
    }

    std::string kind_;
    std::string tag_;
    std::string subnet_;
};

}  // namespace gui::tilora
