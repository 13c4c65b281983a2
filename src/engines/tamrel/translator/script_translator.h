#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engines/tamrel/translator/rewrite_notes.h"

namespace tamrel {

class TranslationBudget;

// What bounds the translator's work on a game's scripts. A file's translation holds what it counts (its
// lines, its notes, its text) within the scripts' own memory limit, or fails at it; `stop`, when given, is
// asked between files and every few thousand lines, and once it answers true the work ends at once,
// leaving the files not done as they were (the game is being left).
struct TranslatorBounds {
    std::uint64_t memory_mb = 512;
    std::function<bool()> stop;
};

// Brings a game's Python 1.5 scripts into Python 3, file by file, into the game's "ScriptsPy3" folder.
// There is no tokenizer: each physical line is split into code, string literals and comment, and a fixed
// list of textual rewrites runs over the code with every literal replaced by an opaque marker. Nothing
// here logs or throws; every step answers with a record, and the caller decides what to log.
class ScriptTranslator {
  public:
    enum class FileStatus : std::int32_t {
        translated = 0,
        up_to_date = 1,
        excluded = 2,
        failed = 3,
    };

    struct FileResult {
        std::filesystem::path source;
        std::filesystem::path output;  // empty for an excluded file
        FileStatus status = FileStatus::failed;
        std::string message;
        // Doubts about a file that was still translated (a source of two encodings, say).
        std::vector<std::string> warnings;
        // Its translation or its compile reached the scripts' memory limit.
        bool reached_memory_limit = false;
        // The message as a player is shown it, when it differs: without the interpreter's own words.
        std::string player_message{};
        const std::string& shown_message() const { return player_message.empty() ? message : player_message; }
    };

    struct SyncReport {
        bool ok = false;
        std::filesystem::path output_dir;
        std::int32_t translated = 0;
        std::int32_t up_to_date = 0;
        std::int32_t excluded = 0;
        std::int32_t failed = 0;
        std::vector<FileResult> files;  // init.py first, then the modules in name order
        std::string error;              // set only when the sync stopped early
        // The error as a player is shown it, when it differs: without paths and the interpreter's words.
        std::string player_error{};
    };

    struct TranslationResult {
        bool ok = false;
        std::string text;  // UTF-8, every line ended by one line feed
        RewriteNotes diagnostics;
        std::string error;
        std::vector<std::string> warnings;  // what the player's log should hear about
        bool reached_memory_limit = false;  // it gave up at its memory budget
        bool stopped = false;               // it gave up as its stop asked
    };

    using Bounds = TranslatorBounds;

    // Compiles a translation without running it, the way the script host will compile it on import
    // (the bytes, so a coding comment counts). The interpreter lives above the translator, so whoever
    // owns it hands one of these to the sync.
    class Compiler {
      public:
        enum class Verdict { compiled, failed, unavailable };
        struct Outcome {
            Verdict verdict = Verdict::unavailable;
            std::int32_t line = 0;    // of the error, 1-based; 0 when the interpreter gave none
            std::int32_t column = 0;  // likewise
            std::string message;      // the interpreter's own text, or why there was no check
            // The message is the interpreter's own (English, and at times the script's text it quotes):
            // for the log, not for the player.
            bool interpreters_words = false;
            bool reached_memory_limit = false;
        };
        virtual ~Compiler() = default;
        virtual Outcome compile(std::string_view text, const std::filesystem::path& file) = 0;
    };

    using Diagnostics = RewriteNotes;

    // What splitting carries from one line to the next: an open triple-quoted literal, or a
    // single-quoted one whose line ended in a backslash (`triple` false).
    struct TripleQuoteState {
        bool inside = false;
        char quote = '"';
        bool triple = true;
    };

    // One line. Each string literal is replaced in `code` by a three-byte marker (0xFF and two bytes of
    // index) so that no rewrite of the code can reach inside a string. The pipeline works on logical
    // lines: a statement continued over several physical lines (open bracket, backslash, open literal)
    // is one SourceLine whose `code` holds a line feed where each physical line ended outside a
    // literal; the comments of those physical lines wait in `line_comments`, each with the line feed it
    // stands before.
    struct LineComment {
        std::size_t line_end = 0;  // the number of the line feed of `code` it stands before, from 0
        std::string text;
    };
    struct SourceLine {
        std::string code;
        std::vector<std::string> literals;
        std::string comment;                     // of the last physical line
        std::vector<LineComment> line_comments;  // only the lines that have one
        bool removed = false;
        // The line began inside a triple-quoted literal: literal 0 is a later piece of it, not a string
        // of its own, and no literal rewrite may treat it as one.
        bool starts_in_literal = false;

        // Index of the literal whose marker starts at `pos` in `code`, or -1.
        int literal_at(std::size_t pos) const;
    };

    static constexpr std::size_t max_literals_per_line = 4096;
    static constexpr unsigned char marker_lead = 0xFF;

    // ---- Sync of a game folder ----

    // Translates init.py and Scripts/*.py of `game_dir` into `output_dir` (empty: game_dir/ScriptsPy3).
    // Each translation ends with a comment line naming its source by its SHA-256 and the translator by
    // its version; a file whose output names the source there now and this translator is left alone
    // unless `force` is set, whatever the file times say. With a compiler, an output that does not
    // compile is not written and its file counts as failed, its message giving the interpreter's error,
    // line and column. A file that fails (one that cannot be read: a folder, a FIFO or a device in its
    // place too) leaves no output: an earlier one, made from another source, is removed. In the game's
    // own ScriptsPy3, and in an output folder that holds nothing but this game's translations
    // (`own_output`: the player's cache, for a game folder that cannot be written), a translation whose
    // source is gone is removed too, and counts as failed.
    // A translation larger than a script may be (the importer would not read it) fails, and so does one
    // that reaches its memory budget. Once `bounds.stop` answers true the sync ends, with `error` set
    // and the files not yet done left as they were.
    static SyncReport sync(const std::filesystem::path& game_dir, const std::filesystem::path& output_dir,
                           bool force, Compiler* compiler = nullptr, const Bounds& bounds = {},
                           bool own_output = false);
    static FileResult translate_file(const std::filesystem::path& source,
                                     const std::filesystem::path& output_dir, bool force,
                                     Compiler* compiler = nullptr, const Bounds& bounds = {});
    // The caller's log lines for a sync: the outcome, every failed file and every warning.
    static void log_report(const SyncReport& report);
    // Only the lines of its files: every warning, and every file that failed.
    static void log_file_results(const SyncReport& report);
    // The translator's version, as translations record it: it changes whenever the translator does.
    static std::string_view version();
    // init.py and engine.py (any case): the entry script and the games' stub of the native module.
    static bool is_reserved_script_name(std::string_view name);

    // ---- Pipeline ----

    static TranslationResult translate_source(const std::uint8_t* data, std::size_t size,
                                              const Bounds& bounds = {});
    static std::string decode_source(const std::uint8_t* data, std::size_t size);
    static std::string decode_cp1251(const std::uint8_t* data, std::size_t size);
    static TranslationResult rewrite(std::string_view text, const Bounds& bounds = {});
    static std::string normalize_escapes(std::string_view literal, bool raw);
    static bool is_sys_path_line(const SourceLine& line);

    // ---- Lines and the text routines every pass shares ----

    static std::string expand_indent(std::string_view line);
    static SourceLine split_line(std::string_view line, TripleQuoteState& state);
    // The whole text as logical lines: cut at LF, CRLF and CR alone, indentation expanded outside
    // literals, physical lines joined while a bracket, a backslash or a literal stays open.
    static std::vector<SourceLine> split_lines(std::string_view text);
    // The same, counting each line against `budget`: once it gives up, the lines split so far.
    static std::vector<SourceLine> split_lines(std::string_view text, TranslationBudget& budget);
    static std::string join_line(const SourceLine& line);
    static void append_joined_line(std::string& out, const SourceLine& line);
    static constexpr bool is_ident_char(char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    }
    static constexpr bool is_blank(char c) { return c == ' ' || c == '\t'; }
    static std::string_view trim_blanks(std::string_view text);
    static std::size_t leading_spaces(std::string_view code);
    // Pieces between commas outside every bracket; views into `text`.
    static std::vector<std::string_view> split_top_level(std::string_view text);
    static bool replace_all(std::string& code, std::string_view find, std::string_view replacement);
    static bool replace_word(std::string& text, std::string_view name, std::string_view replacement,
                             Diagnostics* diagnostics, std::string_view note);

    // ---- Literal rewrites ----

    static bool is_octal_digit(char c) { return c >= '0' && c <= '7'; }
    static void rewrite_octal_literals(SourceLine& line, Diagnostics& diagnostics);
    static void join_adjacent_literals(SourceLine& line, Diagnostics& diagnostics);
    static void merge_literal_lines(std::vector<SourceLine>& lines, TranslationBudget* budget = nullptr);

    // ---- Expression rewrites ----

    static void rewrite_has_key(SourceLine& line, Diagnostics& diagnostics);
    static void rewrite_types_constants(SourceLine& line, Diagnostics& diagnostics);
    static void rewrite_backticks(SourceLine& line, Diagnostics& diagnostics);
    static void rewrite_apply(SourceLine& line, Diagnostics& diagnostics);
    // a / b -> a / _py15_divisor(b): Python 1.5's floor only for two integers, which only the run knows.
    static void rewrite_division(SourceLine& line, Diagnostics& diagnostics);
    // "..." % x -> "..." % _py15_formatted(x): floats and truth under %s as Python 1.5 showed them. With
    // anything but a literal on the left, a % x -> a % _py15_percent(x): a format or a remainder, which
    // only the run knows (a number or a literal on the right shows the same either way).
    static void rewrite_formatting(SourceLine& line, Diagnostics& diagnostics);
    // a < b -> a < _py15_compared(b): Python 1.5 ordered values of any two types.
    static void rewrite_comparisons(SourceLine& line, Diagnostics& diagnostics);
    // d.keys() -> _py15_list(d.keys()) (and items, values): lists, as they were (a game's own method that
    // gives what it gives); l.sort(f) -> _py15_sort(l, f).
    static void rewrite_list_methods(SourceLine& line, Diagnostics& diagnostics);
    // sys.maxint, sys.exc_type, sys.exc_value, sys.exc_traceback, sys.exc_info: gone from Python 3's sys.
    static void rewrite_sys_names(SourceLine& line, Diagnostics& diagnostics);
    // 0: not a number, 1: an integer literal, 2: a float literal.
    static std::int32_t classify_number(std::string_view text);

    // ---- Statement rewrites ----
    // The passes over the whole file take a step of `budget`, when given, for each line they work on and
    // stop once it gives up; those that add lines count them against it.

    static void unpack_tuple_parameters(std::vector<SourceLine>& lines, Diagnostics& diagnostics,
                                        TranslationBudget* budget = nullptr);
    static void rewrite_except(SourceLine& line, Diagnostics& diagnostics);
    static void rewrite_raise(SourceLine& line, Diagnostics& diagnostics);
    static void rewrite_print(SourceLine& line, Diagnostics& diagnostics);
    static void rewrite_exec(SourceLine& line, Diagnostics& diagnostics);
    // lambda (a, b): e -> lambda __t0: (lambda a, b: e)(*__t0)
    static void unpack_lambda_parameters(SourceLine& line, Diagnostics& diagnostics);
    // except E, (a, b): -> except E, __t0: with (a, b) = __t0 as the block's first statement.
    static void unpack_except_targets(std::vector<SourceLine>& lines, Diagnostics& diagnostics,
                                      TranslationBudget* budget = nullptr);
    // except E, e: with an E that may be a string or a class of no exception base ->
    // except _py15_except(E), e: whose block starts with e = _py15_value(e).
    static void catch_python15_exceptions(std::vector<SourceLine>& lines, Diagnostics& diagnostics,
                                          TranslationBudget* budget = nullptr);
    // A global statement after a use of one of its names moves to the top of its function.
    static void hoist_global_declarations(std::vector<SourceLine>& lines, Diagnostics& diagnostics,
                                          TranslationBudget* budget = nullptr);
    // Names that Python 1.5 allowed and Python 3 reserves (with, as, None, True...) get a trailing
    // underscore wherever the file binds them, and always after a full stop or as a keyword argument.
    static void rename_reserved_names(std::vector<SourceLine>& lines, Diagnostics& diagnostics,
                                      TranslationBudget* budget = nullptr);
    // The file has `from __future__ import print_function`: print is a function there already.
    static bool has_print_function(const std::vector<SourceLine>& lines);
    static void drop_types_import(std::vector<SourceLine>& lines, TranslationBudget* budget = nullptr);
    // A block whose only statements were removed gets a `pass` so the module still compiles.
    static void fill_emptied_blocks(std::vector<SourceLine>& lines, Diagnostics& diagnostics,
                                    TranslationBudget* budget = nullptr);
    // A coding comment on the first two lines names UTF-8 once the text is UTF-8.
    static void set_utf8_coding(std::string& text, Diagnostics& diagnostics);
};

}  // namespace tamrel
