/*
 * Builds and tears down the namespace lab by running ip, sysctl and nft as child processes. The
 * constructor makes the public namespace and its bridge. For each client it then adds a router and
 * a client namespace joined by veth pairs, and loads the masquerade and drop rules into the
 * router. The first failing command stops the rest and leaves built() false. The destructor
 * deletes every namespace name recorded, and blockDirectPaths() can add a forward filter to each
 * router afterwards.
 */
#include "Transport/Net/NatLab.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "Support/ChildProcess.h"

namespace tlk::test {

// The process id in every namespace and file name keeps concurrent test processes from colliding.
NatLab::NatLab(int clients) : prefix_("tlk" + std::to_string(::getpid()) + "-") {
  // Without root nothing is created: the names and lists stay empty, built_ stays false, and the
  // destructor has nothing to delete.
  if (::geteuid() != 0) return;
  publicNs_ = prefix_ + "pub";
  bool ok = run({"ip", "netns", "add", publicNs_}) &&
            run({"ip", "-n", publicNs_, "link", "set", "lo", "up"}) &&
            run({"ip", "-n", publicNs_, "link", "add", "br0", "type", "bridge"}) &&
            run({"ip", "-n", publicNs_, "addr", "add", std::string(kServerAddress) + "/24", "dev", "br0"}) &&
            run({"ip", "-n", publicNs_, "link", "set", "br0", "up"});
  for (int n = 0; ok && n < clients; ++n) {
    const std::string i = std::to_string(n + 1);
    const std::string router = prefix_ + "r" + i, client = prefix_ + "c" + i;
    // Names are recorded before their namespaces exist, so the destructor also tries to delete
    // those of a half-built lab.
    routers_.push_back(router);
    clients_.push_back(client);
    ok = run({"ip", "netns", "add", router}) && run({"ip", "netns", "add", client}) &&
         run({"ip", "-n", router, "link", "set", "lo", "up"}) &&
         run({"ip", "-n", client, "link", "set", "lo", "up"}) &&
         // The router's public side, on the public network's bridge.
         run({"ip", "link", "add", "wan", "netns", router, "type", "veth", "peer", "name", "port" + i,
              "netns", publicNs_}) &&
         run({"ip", "-n", publicNs_, "link", "set", "port" + i, "master", "br0"}) &&
         run({"ip", "-n", publicNs_, "link", "set", "port" + i, "up"}) &&
         run({"ip", "-n", router, "addr", "add", "198.18.0." + std::to_string(10 + n + 1) + "/24", "dev",
              "wan"}) &&
         run({"ip", "-n", router, "link", "set", "wan", "up"}) &&
         // The client's private network behind it.
         run({"ip", "link", "add", "lan", "netns", router, "type", "veth", "peer", "name", "eth0", "netns",
              client}) &&
         run({"ip", "-n", router, "addr", "add", "10.77." + i + ".1/24", "dev", "lan"}) &&
         run({"ip", "-n", router, "link", "set", "lan", "up"}) &&
         run({"ip", "-n", client, "addr", "add", clientAddress(n) + "/24", "dev", "eth0"}) &&
         run({"ip", "-n", client, "link", "set", "eth0", "up"}) &&
         run({"ip", "-n", client, "route", "add", "default", "via", "10.77." + i + ".1"}) &&
         run({"ip", "netns", "exec", router, "sysctl", "-q", "-w", "net.ipv4.ip_forward=1"}) &&
         // As home routers do, what arrives unasked is dropped before the connection tracking keeps
         // it: a kept entry would take the port a client's own outgoing packets need.
         nft(router,
             "table ip nat {\n chain post {\n  type nat hook postrouting priority 100;\n"
             "  oifname \"wan\" masquerade\n }\n chain pre {\n  type filter hook prerouting priority -150;\n"
             "  iifname \"wan\" ct state new drop\n }\n}\n");
  }
  // True only when every command for every client succeeded.
  built_ = ok;
}

NatLab::~NatLab() {
  // Clients and routers go first and the public namespace last; a failed delete is only reported
  // by run().
  for (const auto& ns : clients_) run({"ip", "netns", "del", ns});
  for (const auto& ns : routers_) run({"ip", "netns", "del", ns});
  if (!publicNs_.empty()) run({"ip", "netns", "del", publicNs_});
}

// Each router drops forwarded packets bound for the public subnet except the server address, which
// covers every other router's WAN address. It returns false at the first router whose rules fail,
// and earlier routers stay filtered.
bool NatLab::blockDirectPaths() {
  for (const auto& router : routers_) {
    if (!nft(router,
             "table ip filter {\n chain forward {\n  type filter hook forward priority 0;\n"
             "  ip daddr 198.18.0.0/24 ip daddr != " +
                 std::string(kServerAddress) + " drop\n }\n}\n"))
      return false;
  }
  return true;
}

bool NatLab::run(const std::vector<std::string>& argv) {
  ChildProcess process;
  // Success needs the command to start and exit with status 0 within 10 seconds; anything else is
  // printed with its arguments and counted as a failure.
  if (process.start(argv) && process.awaitExit(std::chrono::seconds(10)) == 0) return true;
  std::string command;
  for (const auto& a : argv) command += " " + a;
  std::fprintf(stderr, "nat lab:%s failed\n", command.c_str());
  return false;
}

bool NatLab::nft(const std::string& netns, const std::string& rules) {
  // Rules pass through a temporary file named by prefix and namespace, and the file is removed
  // after nft ran, whether or not loading succeeded.
  const auto file = std::filesystem::temp_directory_path() / (prefix_ + netns + ".nft");
  std::ofstream(file) << rules;
  const bool ok = run({"ip", "netns", "exec", netns, "nft", "-f", file.string()});
  std::filesystem::remove(file);
  return ok;
}

}  // namespace tlk::test
