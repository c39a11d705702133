// The benchmarks' main: runs every case, repeated and interleaved, and prints
// each subject's median time as a ratio to its baseline's median, measured in
// the same run.
#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench.hpp"

namespace bench {
namespace {

// The subject and baseline strings are full registered benchmark names, the same keys under which
// RatioReporter files its times. Several transfer rows may name one limit.
struct Row {
    std::string name;
    std::string subject;
    std::string baseline;  // empty for an info row
    Goal goal;
};

std::vector<Row>& rows() {
    static std::vector<Row> r;
    return r;
}

// Only a name's presence counts, the stored value being true for each entry. transferPair and info
// ask it before they register a shared limit or an info case again.
std::map<std::string, bool>& registered() {
    static std::map<std::string, bool> r;
    return r;
}

// The lambda keeps its own copy of body, since the case runs long after the registering function
// has returned. The unit matters to the figures: GetAdjustedCPUTime scales by it, and printTable
// divides by 1e6 to turn these nanoseconds into milliseconds.
benchmark::internal::Benchmark* add(const std::string& name, std::function<void(benchmark::State&)> body) {
    registered()[name] = true;
    return benchmark::RegisterBenchmark(name.c_str(), [body](benchmark::State& state) { body(state); })
        ->Unit(benchmark::kNanosecond);
}

// Collects every repetition's CPU time per iteration.
class RatioReporter : public benchmark::BenchmarkReporter {
public:
    // Returning false here would make the library skip the run.
    bool ReportContext(const Context&) override { return true; }
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            // With repetitions the library also reports aggregates such as mean and stddev; taken
            // in as samples, they would distort the median.
            if (run.run_type != Run::RT_Iteration) continue;
            // function_name is the registered name without the suffixes the library adds for
            // arguments or repetitions, so it matches the names in Row.
            const std::string name = run.run_name.function_name;
            if (run.error_occurred) {
                // A failed repetition leaves no time, and a later failure of the same case
                // replaces the earlier message.
                errors_[name] = run.error_message;
                continue;
            }
            times_[name].push_back(run.GetAdjustedCPUTime());
        }
    }

    // Sorts a copy, so the stored times keep their order. Seven times give t[3]; with two, the
    // mean of t[0] and t[1] is taken. A name without times gives 0, which printTable checks for
    // before it divides.
    double median(const std::string& name) const {
        const auto it = times_.find(name);
        if (it == times_.end() || it->second.empty()) return 0;
        std::vector<double> t = it->second;
        std::sort(t.begin(), t.end());
        const std::size_t n = t.size();
        return n % 2 ? t[n / 2] : (t[n / 2 - 1] + t[n / 2]) / 2;
    }
    std::size_t repetitions(const std::string& name) const {
        const auto it = times_.find(name);
        return it == times_.end() ? 0 : it->second.size();
    }
    const std::map<std::string, std::string>& errors() const { return errors_; }

private:
    std::map<std::string, std::vector<double>> times_;
    std::map<std::string, std::string> errors_;
};

void printTable(const RatioReporter& r) {
    std::printf("%-40s %14s %14s %8s %6s\n", "Exchange (CPU time, median)", "zel2 ns", "baseline ns", "ratio", "reps");
    for (const Row& row : rows()) {
        // A case left out by a filter, or one that failed each time, has no repetitions and gets
        // no row.
        if (row.goal != Goal::Exchange || r.repetitions(row.subject) == 0) continue;
        const double s = r.median(row.subject), b = r.median(row.baseline);
        std::printf("%-40s %14.1f %14.1f %8.2f %6zu\n", row.name.c_str(), s, b, b > 0 ? s / b : 0.0,
                    r.repetitions(row.subject));
    }
    std::printf("\n%-40s %14s %14s %8s %6s\n", "Transfer (CPU time, median)", "zel2 ms", "limit ms", "share",
                "reps");
    for (const Row& row : rows()) {
        if (row.goal != Goal::Transfer || r.repetitions(row.subject) == 0) continue;
        const double s = r.median(row.subject), l = r.median(row.baseline);
        // The division is turned round compared with the exchange table: a limit of 1.9 ms against
        // a driver of 2.0 ms prints 0.95, so higher is better here.
        std::printf("%-40s %14.3f %14.3f %8.2f %6zu\n", row.name.c_str(), s / 1e6, l / 1e6, s > 0 ? l / s : 0.0,
                    r.repetitions(row.subject));
    }
    std::printf("\n%-40s %14s\n", "Raw local file I/O (CPU time, median)", "ms");
    for (const Row& row : rows()) {
        if (row.goal != Goal::Info || r.repetitions(row.subject) == 0) continue;
        std::printf("%-40s %14.3f\n", row.name.c_str(), r.median(row.subject) / 1e6);
    }
    for (const auto& [name, message] : r.errors()) std::printf("FAILED %s: %s\n", name.c_str(), message.c_str());
}

}  // namespace

void exchangePair(const std::string& name, Case subject, Case baseline) {
    add("zel2/" + name, subject);
    add("baseline/" + name, baseline);
    rows().push_back({name, "zel2/" + name, "baseline/" + name, Goal::Exchange});
}

void transferPair(const std::string& name, const std::string& limit, std::function<void(benchmark::State&)> subject,
                  std::function<void(benchmark::State&)> limitCase) {
    add("zel2/" + name, std::move(subject));
    // The first call with a given limit name supplies the case and later ones drop theirs, so
    // equal limit names must stand for equal work.
    if (!registered().count("limit/" + limit)) add("limit/" + limit, std::move(limitCase));
    rows().push_back({name, "zel2/" + name, "limit/" + limit, Goal::Transfer});
}

void info(const std::string& name, std::function<void(benchmark::State&)> body) {
    if (registered().count("io/" + name)) return;
    add("io/" + name, std::move(body));
    rows().push_back({name, "io/" + name, "", Goal::Info});
}

}  // namespace bench

int main(int argc, char** argv) {
    // Defaults for a shared machine: repetitions in shuffled order, so that a
    // busy moment spreads over every case instead of spoiling one. Flags on
    // the command line come after these and win.
    std::vector<char*> args{argv[0]};
    // Initialize takes pointers to writable characters, hence arrays instead of string literals.
    static char repetitions[] = "--benchmark_repetitions=7";
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    static char minTime[] = "--benchmark_min_time=0.05";
    args.push_back(repetitions);
    args.push_back(interleave);
    args.push_back(minTime);
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    int count = static_cast<int>(args.size());

    bench::registerExchanges();
    bench::registerTransfers();
    // Initialize removes the flags it knows from args and lowers count, so what remains afterwards
    // is unrecognized.
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    bench::printTable(reporter);
    // Comes after the run because the transfer cases open these files in each iteration.
    bench::removeTransferFiles();
    benchmark::Shutdown();
    return reporter.errors().empty() ? 0 : 1;
}
