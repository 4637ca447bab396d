// A scan watched by a ScanControl: progress, a stop asked for by the caller, and scans
// from several threads at once on the shared pool. The suite names start with ProfileCsv so
// that CI runs them under ThreadSanitizer.

#include <dirent.h>

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <typeinfo>
#include <utility>
#include <vector>

#include "scan/scan_driver.hpp"
#include "support/temp_dir.hpp"

namespace ostra {
namespace {

const int RANGE_COUNTS[] = {1, 2, 3, 8};

// Rows of numbers and text, about 40 bytes each.
std::string numbers_file(int rows) {
    std::string content = "id,x,y,name\n";
    content.reserve(static_cast<size_t>(rows) * 40);
    for (int i = 0; i < rows; ++i) {
        content += std::to_string(i) + ',' + std::to_string((i * 37) % 1001) + ".25," +
                   std::to_string(2 * i + i % 5) + ",name " + std::to_string(i % 97) + '\n';
    }
    return content;
}

int open_descriptors() {
    int count = 0;
    if (DIR* fds = ::opendir("/proc/self/fd")) {
        while (::readdir(fds)) ++count;
        ::closedir(fds);
    }
    return count;
}

CsvScan scan_with(const std::string& path, int ranges, const ScanControl* control) {
    ScanOptions options;
    options.path = path;
    return scan_csv(options, false, 0, ranges, control);
}

// Scans of one file with the same range count merge the ranges in the same order: the same
// bits, but for r, whose blocks fold into whichever pair state is free (equal up to rounding).
void expect_same_scan(const CsvScan& a, const CsvScan& b) {
    EXPECT_EQ(a.profile.num_rows, b.profile.num_rows);
    EXPECT_EQ(a.profile.total_null_cells, b.profile.total_null_cells);
    ASSERT_EQ(a.profile.columns.size(), b.profile.columns.size());
    for (size_t c = 0; c < a.profile.columns.size(); ++c) {
        EXPECT_EQ(a.profile.columns[c].type_str, b.profile.columns[c].type_str);
        EXPECT_EQ(a.profile.columns[c].null_count, b.profile.columns[c].null_count);
        EXPECT_EQ(a.profile.columns[c].unique_approx, b.profile.columns[c].unique_approx);
        EXPECT_EQ(a.profile.columns[c].mean, b.profile.columns[c].mean);
        EXPECT_EQ(a.profile.columns[c].stddev, b.profile.columns[c].stddev);
        EXPECT_EQ(a.profile.columns[c].max_str_len, b.profile.columns[c].max_str_len);
    }
    ASSERT_EQ(a.profile.correlations.size(), b.profile.correlations.size());
    for (size_t k = 0; k < a.profile.correlations.size(); ++k) {
        EXPECT_EQ(a.profile.correlations[k].col_a, b.profile.correlations[k].col_a);
        EXPECT_EQ(a.profile.correlations[k].col_b, b.profile.correlations[k].col_b);
        EXPECT_NEAR(a.profile.correlations[k].r, b.profile.correlations[k].r, 1e-12);
    }
    EXPECT_EQ(a.details.pair_rows, b.details.pair_rows);
    EXPECT_EQ(a.details.short_rows, b.details.short_rows);
    EXPECT_EQ(a.details.long_rows, b.details.long_rows);
}

TEST(ProfileCsvCancel, ANoStopsTheScanAndItEndsOnlyOnceEveryRangeHasStopped) {
    ostra_test::TempDir dir;
    const std::string path = dir.write("numbers.csv", numbers_file(100000));
    const CsvScan reference = scan_with(path, 8, nullptr);
    for (int ranges : RANGE_COUNTS) {
        SCOPED_TRACE(testing::Message() << ranges << " ranges");
        int calls = 0;
        ScanControl control;
        control.poll_interval = std::chrono::milliseconds(1);
        control.keep_going = [&calls](int64_t, int64_t) {
            ++calls;
            return false;
        };
        const int before = open_descriptors();
        try {
            scan_with(path, ranges, &control);
            ADD_FAILURE() << "no exception";
        } catch (const std::exception& e) {
            EXPECT_EQ(typeid(e), typeid(ScanCancelled)) << e.what();
            EXPECT_EQ(std::string(e.what()), "[ostra] Scan cancelled");
        }
        EXPECT_EQ(calls, 1);  // never asked again after a no
        // Every range task had closed its file when the call returned.
        EXPECT_EQ(open_descriptors(), before);
    }
    // The pool runs the next scan as if nothing had happened.
    expect_same_scan(scan_with(path, 8, nullptr), reference);
}

TEST(ProfileCsvCancel, WhatKeepGoingThrowsComesOutOnceTheRangesHaveStopped) {
    ostra_test::TempDir dir;
    const std::string path = dir.write("numbers.csv", numbers_file(50000));
    for (int ranges : RANGE_COUNTS) {
        int calls = 0;
        ScanControl control;
        control.poll_interval = std::chrono::milliseconds(1);
        control.keep_going = [&calls](int64_t, int64_t) -> bool {
            ++calls;
            throw std::domain_error("from the caller");
        };
        try {
            scan_with(path, ranges, &control);
            ADD_FAILURE() << "no exception at " << ranges << " ranges";
        } catch (const std::exception& e) {
            EXPECT_EQ(typeid(e), typeid(std::domain_error)) << e.what();
            EXPECT_EQ(std::string(e.what()), "from the caller");
        }
        EXPECT_EQ(calls, 1);
    }
}

struct Report {
    int64_t done, total;
};

// Checks that done never decreases, stays within the total, and that the last report
// is done == total; returns the last total.
int64_t check_reports(const std::vector<Report>& reports) {
    EXPECT_FALSE(reports.empty());
    if (reports.empty()) return -1;
    for (size_t k = 1; k < reports.size(); ++k) {
        EXPECT_GE(reports[k].done, reports[k - 1].done) << k;
        EXPECT_GE(reports[k].total, reports[k - 1].total) << k;
    }
    for (const Report& r : reports) EXPECT_LE(r.done, r.total);
    EXPECT_EQ(reports.back().done, reports.back().total);
    return reports.back().total;
}

TEST(ProfileCsvCancel, ProgressNeverGoesBackAndEndsAtTheTotal) {
    ostra_test::TempDir dir;
    const std::string content = numbers_file(60000);
    const std::string path = dir.write("numbers.csv", content);
    // The last row makes column x str: every range that read numbers of it is read again,
    // and the total grows by their bytes.
    const std::string mixed_content = content + "60000,text,1,name\n";
    const std::string mixed = dir.write("mixed.csv", mixed_content);
    for (int ranges : RANGE_COUNTS) {
        SCOPED_TRACE(testing::Message() << ranges << " ranges");
        std::vector<Report> reports;
        ScanControl control;
        control.poll_interval = std::chrono::milliseconds(1);
        control.keep_going = [&reports](int64_t done, int64_t total) {
            reports.push_back({done, total});
            return true;
        };
        expect_same_scan(scan_with(path, ranges, &control), scan_with(path, ranges, nullptr));
        EXPECT_EQ(check_reports(reports), static_cast<int64_t>(content.size()));

        reports.clear();
        const CsvScan scan = scan_with(mixed, ranges, &control);
        EXPECT_EQ(scan.profile.columns[1].type_str, "str");
        const int64_t total = check_reports(reports);
        if (ranges == 1) {
            EXPECT_EQ(total, static_cast<int64_t>(mixed_content.size()) * 2 - static_cast<int64_t>(content.find('\n')) - 1);
        } else {
            EXPECT_GT(total, static_cast<int64_t>(mixed_content.size()));
        }
    }
}

TEST(ProfileCsvConcurrent, ScansFromTwoThreadsGiveWhatEachGivesAlone) {
    ostra_test::TempDir dir;
    const std::string first = dir.write("first.csv", numbers_file(40000));
    const std::string second = dir.write("second.csv", numbers_file(25000) + "1,2,3,4,5\n7\n");
    const CsvScan first_alone = scan_with(first, 8, nullptr);
    const CsvScan second_alone = scan_with(second, 3, nullptr);
    EXPECT_EQ(second_alone.details.long_rows, 1);
    EXPECT_EQ(second_alone.details.short_rows, 1);

    std::vector<CsvScan> first_scans(4), second_scans(4);
    ScanControl control;  // shared: keep_going is called only by the thread that waits
    control.poll_interval = std::chrono::milliseconds(1);
    control.keep_going = [](int64_t, int64_t) { return true; };
    std::thread a([&] {
        for (CsvScan& s : first_scans) s = scan_with(first, 8, &control);
    });
    std::thread b([&] {
        for (CsvScan& s : second_scans) s = scan_with(second, 3, nullptr);
    });
    a.join();
    b.join();
    for (const CsvScan& s : first_scans) expect_same_scan(s, first_alone);
    for (const CsvScan& s : second_scans) expect_same_scan(s, second_alone);
}

TEST(ProfileCsvConcurrent, AScanStoppedOnOneThreadLeavesTheOtherWhole) {
    ostra_test::TempDir dir;
    const std::string path = dir.write("numbers.csv", numbers_file(60000));
    const CsvScan alone = scan_with(path, 8, nullptr);
    ScanControl stop;
    stop.poll_interval = std::chrono::milliseconds(1);
    stop.keep_going = [](int64_t, int64_t) { return false; };
    int cancelled = 0;
    std::thread a([&] {
        for (int k = 0; k < 4; ++k) {
            try {
                scan_with(path, 8, &stop);
            } catch (const ScanCancelled&) {
                ++cancelled;
            }
        }
    });
    std::vector<CsvScan> whole(4);
    for (CsvScan& s : whole) s = scan_with(path, 8, nullptr);
    a.join();
    EXPECT_EQ(cancelled, 4);
    for (const CsvScan& s : whole) expect_same_scan(s, alone);
}

}  // namespace
}  // namespace ostra
