// Download engine benchmarks, each against its reference measured in the same run:
//   throughput of a 1 GiB file over loopback against `curl -s -o`, and the engine's
//   peak memory above its idle figure;
//   a 1 MiB/s limit held for 20 s (average, one-second windows, CPU time);
//   extraction of a game-like archive against `unzip -q`.
// usage: bench_downloader <engine_probe> <work folder>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/file_server.h"
#include "support/zip_builder.h"

namespace fs = std::filesystem;
using tolvane::testing::FileServer;
using tolvane::testing::write_zip;
using tolvane::testing::ZipMemberSpec;

namespace {

// Each benchmark starts its subjects as child processes through the shell, times them from outside
// or reads the figures the engine probe prints, and hands its results to verdict. The order in
// main matters: throughput writes big.bin and registers it with the server, throttle fetches that
// same address, and extraction starts once the server has gone out of scope. A missed target only
// raises the failure count, which main turns into exit code 1 at the end. A command that fails or
// a result that is incomplete ends the run at once with exit code 2, because its timing would mean
// nothing.
constexpr long long GIB = 1024LL * 1024 * 1024;
constexpr double MIB = 1024.0 * 1024.0;
constexpr double THROTTLE_LIMIT = 1024.0 * 1024.0;
constexpr double THROTTLE_SECONDS = 20.0;
constexpr int ARCHIVE_FILES = 5000;
constexpr int ROUNDS = 3;  // best of: the machine may be busy with other work

int failures = 0;

// A missed target does not stop the run, so one run reports on every target.
void verdict(const char* what, bool ok) {
    std::printf("  %-58s %s\n", what, ok ? "PASS" : "FAIL");
    failures += ok ? 0 : 1;
}

// The clock is steady, so a change of the system time cannot distort a measurement; only
// differences between two readings have a meaning.
double now() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// The time includes starting the shell and the program, so the two sides of a comparison must both
// be started through a shell.
double timed_command(const std::string& command) {
    const double start = now();
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "command failed: %s\n", command.c_str());
        std::exit(2);
    }
    return now() - start;
}

// Only standard output is captured; what the command writes to standard error goes straight to the
// terminal.
std::string run_capture(const std::string& command) {
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        std::exit(2);
    }
    char buffer[512];
    // A line longer than 511 characters arrives in several pieces, which the appending joins
    // again.
    while (fgets(buffer, sizeof buffer, pipe)) {
        output += buffer;
    }
    // pclose waits for the command to end and gives its exit status, so it comes after the output
    // has been read to its end.
    if (pclose(pipe) != 0) {
        std::fprintf(stderr, "command failed: %s\n%s", command.c_str(), output.c_str());
        std::exit(2);
    }
    return output;
}

// Splits at white space, then at the first equals sign: "wall=20.013 cpu=0.210" gives wall ->
// 20.013 and cpu -> 0.210. Words without an equals sign are skipped, and the last of a repeated
// key wins.
std::map<std::string, std::string> figures(const std::string& line) {
    std::map<std::string, std::string> values;
    std::istringstream in(line);
    std::string item;
    while (in >> item) {
        const auto eq = item.find('=');
        if (eq != std::string::npos) {
            values[item.substr(0, eq)] = item.substr(eq + 1);
        }
    }
    return values;
}

// Single quotes keep the shell from splitting at spaces or expanding a dollar sign; the path must
// hold no single quote itself.
std::string quoted(const fs::path& path) {
    std::string text(1, '\'');
    text += path.string();
    text += '\'';
    return text;
}

void write_big_file(const fs::path& path, long long size) {
    // The fixed seed gives the same bytes in every run, so runs can be compared.
    std::mt19937_64 random(42);
    std::vector<unsigned long long> block(4 * 1024 * 1024 / sizeof(unsigned long long));
    for (auto& word : block) {
        word = random();
    }
    std::ofstream out(path, std::ios::binary);
    // Whole 4 MiB blocks are written, so a size that is not a multiple of 4 MiB is rounded up; 1
    // GiB is exactly 256 blocks, which the size check in throughput relies on.
    for (long long written = 0; written < size; written += static_cast<long long>(block.size() * 8)) {
        block[written / 8 % block.size()] ^= static_cast<unsigned long long>(written);  // no two blocks alike
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
    }
}

void throughput(const fs::path& probe, const fs::path& work, FileServer& server) {
    std::printf("\n== Throughput: 1 GiB over loopback ==\n");
    const fs::path big = work / "big.bin";
    write_big_file(big, GIB);
    server.serve_file("/big.bin", big);
    timed_command("cat " + quoted(big) + " > /dev/null");  // same page-cache state for both

    // The start values are far above any real time, so the first round replaces them.
    double best_curl = 1e9, best_engine = 1e9;
    long idle_kib = 0, peak_kib = 0;
    for (int round = 1; round <= ROUNDS; ++round) {
        // The two take turns within each round, so a slow spell of the machine tends to hit both.
        const double curl = timed_command("curl -s -o " + quoted(work / "curl.bin") + " " + server.url("/big.bin"));
        fs::remove(work / "curl.bin");
        const double start = now();
        auto values = figures(
            run_capture(quoted(probe) + " fetch " + server.url("/big.bin") + " " + quoted(work / "engine.bin")));
        const double engine = now() - start;
        // A download cut short would look fast, so both the engine's own count and the size on
        // disk must match before the time is used.
        if (std::stoll(values["bytes"]) != GIB || fs::file_size(work / "engine.bin") != static_cast<uintmax_t>(GIB)) {
            std::fprintf(stderr, "engine download incomplete\n");
            std::exit(2);
        }
        fs::remove(work / "engine.bin");
        std::printf("  round %d: curl %.2f s (%.0f MiB/s), engine %.2f s (%.0f MiB/s)\n", round, curl, GIB / MIB / curl,
                    engine, GIB / MIB / engine);
        best_curl = std::min(best_curl, curl);
        best_engine = std::min(best_engine, engine);
        idle_kib = std::stol(values["idle_kib"]);
        peak_kib = std::max(peak_kib, std::stol(values["peak_kib"]));
    }
    const double ratio = best_engine / best_curl;
    // The figures are in KiB: a peak of 40960 over an idle 8192 gives 32768 / 1024 = 32.0 MiB,
    // which just passes.
    const double extra_mib = (peak_kib - idle_kib) / 1024.0;
    std::printf("  best: curl %.2f s, engine %.2f s, ratio %.3f\n", best_curl, best_engine, ratio);
    std::printf("  engine memory: idle %.1f MiB, peak %.1f MiB, %.1f MiB above idle\n", idle_kib / 1024.0,
                peak_kib / 1024.0, extra_mib);
    verdict("throughput ratio engine/curl <= 1.10", ratio <= 1.10);
    verdict("peak memory <= 32 MiB above idle", extra_mib <= 32.0);
}

void throttle(const fs::path& probe, const fs::path& work, FileServer& server) {
    std::printf("\n== Throttle: 1 MiB/s for 20 s ==\n");
    const fs::path samples = work / "samples.txt";
    // At this limit the whole file would take 1024 s, so the probe is told to cancel after 20 s
    // and counts that as success. The numbers travel as text, such as 1048576.000000 and
    // 20.000000.
    auto values = figures(run_capture(quoted(probe) + " fetch " + server.url("/big.bin") + " " +
                                      quoted(work / "throttled.bin") + " " + std::to_string(THROTTLE_LIMIT) + " " +
                                      std::to_string(THROTTLE_SECONDS) + " " + quoted(samples)));
    fs::remove(work / "throttled.bin");
    // The starting point at zero lets windows that begin before the first sample be interpolated
    // too.
    std::vector<std::pair<double, double>> points{{0.0, 0.0}};
    std::ifstream in(samples);
    for (double t = 0, d = 0; in >> t >> d;) {
        points.emplace_back(t, d);
    }
    // Estimates the bytes received by time t on a straight line between the two samples around it.
    // With samples (1.00, 1000) and (1.05, 1100), t = 1.02 has a share of 0.4 and gives 1040.
    auto bytes_at = [&](double t) {
        // The -1.0 sorts before a real byte count, so a sample taken exactly at t is found itself
        // and not skipped.
        auto after = std::lower_bound(points.begin(), points.end(), std::make_pair(t, -1.0));
        if (after == points.end()) {
            return points.back().second;
        }
        // Without this case the step back to the previous sample would leave the vector; t = 0
        // ends here.
        if (after == points.begin()) {
            return after->second;
        }
        const auto before = after - 1;
        // The earlier sample lies strictly before t and the later one at or after it, so the
        // divisor is above zero.
        const double share = (t - before->first) / (after->first - before->first);
        return before->second + share * (after->second - before->second);
    };
    const double wall = std::stod(values["wall"]);
    const double cpu = std::stod(values["cpu"]);
    const double bytes = std::stod(values["bytes"]);
    double worst = 0;
    // Windows start every 0.05 s and overlap, so a burst across a whole-second boundary is seen in
    // full. The bound keeps each window inside the recorded samples.
    for (double t = 0; t + 1.0 <= std::min(wall, points.back().first); t += 0.05) {
        worst = std::max(worst, bytes_at(t + 1.0) - bytes_at(t));
    }
    const double average = bytes / wall;
    std::printf("  %.1f MiB in %.2f s: average %.4f MiB/s (%.2f %% of the limit)\n", bytes / MIB, wall, average / MIB,
                100.0 * average / THROTTLE_LIMIT);
    std::printf("  busiest one-second window: %.2f %% of the limit\n", 100.0 * worst / THROTTLE_LIMIT);
    std::printf("  CPU time %.3f s = %.2f %% of the wall time\n", cpu, 100.0 * cpu / wall);
    // The average may lie between 0.97 and 1.03 MiB/s, so a limiter that is too slow fails as well
    // as one that is too fast.
    verdict("average within 3 % of the limit", std::abs(average / THROTTLE_LIMIT - 1.0) <= 0.03);
    verdict("no one-second window above 110 % of the limit", worst <= 1.10 * THROTTLE_LIMIT);
    verdict("CPU time under 5 % of the wall time", cpu < 0.05 * wall);
}

void build_game_archive(const fs::path& path) {
    // About 300 MB in 5,000 files: many small compressible text files and fewer
    // large ones, most of those barely compressible (images, sounds), in nested folders.
    std::mt19937_64 random(7);
    std::vector<ZipMemberSpec> members;
    members.reserve(ARCHIVE_FILES);
    const std::string words[] = {"unit ", "health=", "speed:", "[core]\n", "weapon ", "0.5 ", "true\n", "tank "};
    for (int i = 0; i < ARCHIVE_FILES; ++i) {
        ZipMemberSpec member;
        // Octal Unix mode: a regular file, readable by everyone and writable by its owner.
        member.unix_mode = 0100644;
        if (i % 5 != 0) {  // 4,000 text files of about 16 KB
            // File 123 goes to unit2/file123.ini. Each unit folder covers 50 numbers, ten of which
            // are binary files, so it holds 40 text files.
            member.name = "RustedWarfare/units/unit" + std::to_string(i / 50) + "/file" + std::to_string(i) + ".ini";
            while (member.data.size() < 16000) {
                member.data += words[random() % 8];
            }
        } else {  // 1,000 binary files of about 300 KB, most of them barely compressible
            member.name = "RustedWarfare/assets/pack" + std::to_string(i / 100) + "/data" + std::to_string(i) + ".bin";
            member.data.resize(300000);
            // i / 5 numbers the binary files from 0 to 999, and every fifth of them gets a regular
            // pattern: file 25 is number 5 and compresses well, file 30 is number 6 and is noise.
            const bool noisy = (i / 5) % 5 != 0;
            for (size_t b = 0; b < member.data.size(); ++b) {
                // The pattern is runs of 64 equal bytes with values 0 to 6, repeating after 448
                // bytes; noise keeps the low byte of each random number.
                member.data[b] = static_cast<char>(noisy ? random() : (b / 64) % 7);
            }
        }
        members.push_back(std::move(member));
    }
    write_zip(path, members);
}

// Files and bytes under a folder.
std::pair<std::uintmax_t, std::uintmax_t> tree_figures(const fs::path& root) {
    std::uintmax_t files = 0, bytes = 0;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file()) {
            ++files;
            bytes += entry.file_size();
        }
    }
    return {files, bytes};
}

void extraction(const fs::path& probe, const fs::path& work) {
    std::printf("\n== Extraction: game-like archive, 5,000 files ==\n");
    const fs::path archive = work / "game.zip";
    build_game_archive(archive);
    std::printf("  archive %.1f MB compressed\n", static_cast<double>(fs::file_size(archive)) / 1e6);
    // Reads the archive into the page cache, so that unzip, which goes first, does not pay for the
    // disk alone.
    timed_command("cat " + quoted(archive) + " > /dev/null");
    double best_unzip = 1e9, best_engine = 1e9;
    for (int round = 1; round <= ROUNDS; ++round) {
        const double unzip = timed_command("unzip -q " + quoted(archive) + " -d " + quoted(work / "by_unzip"));
        const auto unzipped = tree_figures(work / "by_unzip");
        // Each round extracts into a fresh folder; unzip would otherwise stop to ask about
        // overwriting.
        fs::remove_all(work / "by_unzip");
        const double engine = timed_command(quoted(probe) + " extract " + quoted(archive) + " " +
                                            quoted(work / "by_engine") + " > /dev/null");
        const auto extracted = tree_figures(work / "by_engine");
        // Compares the number of files and their total size, not their contents; skipped files
        // would make the engine look faster.
        if (extracted != unzipped || extracted.first != ARCHIVE_FILES) {
            std::fprintf(stderr, "engine extracted %ju files, %ju bytes; unzip %ju files, %ju bytes\n", extracted.first,
                         extracted.second, unzipped.first, unzipped.second);
            std::exit(2);
        }
        fs::remove_all(work / "by_engine");
        std::printf("  round %d: unzip %.2f s, engine %.2f s\n", round, unzip, engine);
        best_unzip = std::min(best_unzip, unzip);
        best_engine = std::min(best_engine, engine);
    }
    const double ratio = best_engine / best_unzip;
    std::printf("  best: unzip %.2f s, engine %.2f s, ratio %.3f\n", best_unzip, best_engine, ratio);
    verdict("extraction ratio engine/unzip <= 1.20", ratio <= 1.20);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: bench_downloader <engine_probe> <work folder>\n");
        return 2;
    }
    // An absolute path keeps the shell from searching PATH for a bare program name.
    const fs::path probe = fs::absolute(argv[1]);
    const fs::path work = fs::absolute(argv[2]);
    fs::create_directories(work);
    {
        FileServer server;
        throughput(probe, work, server);
        throttle(probe, work, server);
    }
    extraction(probe, work);
    std::printf("\n%s (%d failed)\n", failures == 0 ? "ALL PASS" : "SOME FAILED", failures);
    return failures == 0 ? 0 : 1;
}
