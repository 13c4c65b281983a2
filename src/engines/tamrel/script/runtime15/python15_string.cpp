/*
 * Embeds, as one raw string literal, Python source whose every function handles text as Python
 * 1.5's string module did, built on Python 3 str methods called as unbound functions so that a str
 * subclass cannot change their behaviour. Whitespace, case and letters come from private ASCII
 * tables that scripts cannot rebind. Translation tables are 256-character strings whose position i
 * holds the character of Windows-1251 byte i; a byte that does not decode keeps chr(byte). The
 * script needs the namespace it runs in to already define `__all__`, which it extends with its own
 * names before it deletes its loop variables.
 */
#include "engines/tamrel/script/runtime15/python15_string.h"

namespace tamrel::script {

namespace {

// Kept in the binary, so that no file of a game or of the user can change it.
constexpr std::string_view kSource = R"PY(
import re as _re

atoi_error = ValueError
atof_error = ValueError
atol_error = ValueError
index_error = ValueError

lowercase = 'abcdefghijklmnopqrstuvwxyz'
uppercase = 'ABCDEFGHIJKLMNOPQRSTUVWXYZ'
letters = lowercase + uppercase

# Private copies: a script that rebinds string.whitespace does not change what split() does.
_whitespace = ' \t\n\r\x0b\x0c'
_whitespace_run = _re.compile('[ \t\n\r\x0b\x0c]+')
_to_lower = str.maketrans(uppercase, lowercase)
_to_upper = str.maketrans(lowercase, uppercase)
_swapped = str.maketrans(lowercase + uppercase, uppercase + lowercase)
_digit_values = {}
for _value, _digit in enumerate('0123456789abcdefghijklmnopqrstuvwxyz'):
    _digit_values[_digit] = _digit_values[_digit.upper()] = _value
_float_literal = _re.compile(r'[+-]?(?:[0-9]+\.?[0-9]*|\.[0-9]+)(?:[eE][+-]?[0-9]+)?\Z')


def _code_page():
    chars = []
    for byte in range(256):
        try:
            chars.append(bytes((byte,)).decode('cp1251'))
        except UnicodeDecodeError:
            chars.append(chr(byte))
    return ''.join(chars)


# The byte values of the games' text: position i holds the character that byte i stood for.
_identity_table = _code_page()
_byte_of = {char: byte for byte, char in enumerate(_identity_table)}


def lower(s):
    return str.translate(s, _to_lower)


def upper(s):
    return str.translate(s, _to_upper)


def swapcase(s):
    return str.translate(s, _swapped)


def capitalize(s):
    return str.translate(s[:1], _to_upper) + str.translate(s[1:], _to_lower)


def strip(s, chars=None):
    return str.strip(s, _whitespace if chars is None else chars)


def lstrip(s, chars=None):
    return str.lstrip(s, _whitespace if chars is None else chars)


def rstrip(s, chars=None):
    return str.rstrip(s, _whitespace if chars is None else chars)


# maxsplit 0 (or less) means no limit; without a separator, words are split at runs of whitespace.
def split(s, sep=None, maxsplit=0):
    if sep is not None:
        return str.split(s, sep, maxsplit if maxsplit > 0 else -1)
    s = str.lstrip(s, _whitespace)
    if not s:
        return []
    if maxsplit <= 0:
        return _whitespace_run.split(s.rstrip(_whitespace))
    words = _whitespace_run.split(s, maxsplit)
    if not words[-1]:
        del words[-1]
    return words


splitfields = split


def join(words, sep=' '):
    return str.join(sep, words)


joinfields = join


def capwords(s, sep=None):
    return join(map(capitalize, split(s, sep)), sep or ' ')


def find(s, sub, start=0, end=None):
    return str.find(s, sub, start, end)


def rfind(s, sub, start=0, end=None):
    return str.rfind(s, sub, start, end)


def index(s, sub, start=0, end=None):
    found = str.find(s, sub, start, end)
    if found < 0:
        raise ValueError('substring not found in string.index')
    return found


def rindex(s, sub, start=0, end=None):
    found = str.rfind(s, sub, start, end)
    if found < 0:
        raise ValueError('substring not found in string.rindex')
    return found


def count(s, sub, start=0, end=None):
    return str.count(s, sub, start, end)


# maxsplit 0 (or less) replaces every occurrence.
def replace(s, old, new, maxsplit=0):
    if isinstance(old, str) and not old:
        raise ValueError('empty pattern string')
    return str.replace(s, old, new, maxsplit if maxsplit > 0 else -1)


def _literal(s, name):
    if not isinstance(s, str):
        raise TypeError('%s() argument 1 must be a string, not %s' % (name, type(s).__name__))
    text = str.strip(s, _whitespace)
    if not text:
        raise ValueError('empty string for %s()' % name)
    return text


# Whitespace around, one sign, then digits of the base only. Base 0 picks 16 for "0x", 8 for a leading
# 0, else 10; base 16 takes a "0x" too.
def _to_integer(s, base, name):
    text = _literal(s, name)
    if base != 0 and not 2 <= base <= 36:
        raise ValueError('invalid base for %s()' % name)
    digits = text[1:] if text[0] in '+-' else text
    if name == 'atol' and base == 0 and digits[-1:] in ('l', 'L'):
        digits = digits[:-1]
    if base in (0, 16) and digits[:2] in ('0x', '0X'):
        digits, base = digits[2:], 16
    elif base == 0:
        base = 8 if digits[:1] == '0' else 10
    if not digits or any(_digit_values.get(digit, base) >= base for digit in digits):
        raise ValueError('invalid literal for %s(): %s' % (name, s))
    value = int(digits, base)
    return -value if text[0] == '-' else value


def atoi(s, base=10):
    return _to_integer(s, base, 'atoi')


def atol(s, base=10):
    return _to_integer(s, base, 'atol')


def atof(s):
    text = _literal(s, 'atof')
    if not _float_literal.match(text):
        raise ValueError('invalid literal for atof(): %s' % s)
    return float(text)


# A number that is not a string is padded as its repr.
def zfill(x, width):
    return str.zfill(x if isinstance(x, str) else repr(x), width)


def ljust(s, width, fillchar=' '):
    return str.ljust(s, width, fillchar)


def rjust(s, width, fillchar=' '):
    return str.rjust(s, width, fillchar)


def center(s, width, fillchar=' '):
    return str.center(s, width, fillchar)


# Columns restart after a line feed only.
def expandtabs(s, tabsize=8):
    lines = []
    for line in str.split(s, '\n'):
        pieces = line.split('\t')
        expanded = pieces[0]
        for piece in pieces[1:]:
            if tabsize > 0:
                expanded += ' ' * (tabsize - len(expanded) % tabsize)
            expanded += piece
        lines.append(expanded)
    return '\n'.join(lines)


# A table is 256 characters, one for each byte value of the games' text.
def maketrans(frm, to):
    if len(frm) != len(to):
        raise ValueError('maketrans arguments must have same length')
    table = list(_identity_table)
    for old, new in zip(frm, to):
        if old not in _byte_of:
            raise ValueError('maketrans: %r is not a character of the games\' code page' % old)
        table[_byte_of[old]] = new
    return ''.join(table)


# Deletes the characters in `deletions` first, then maps the others through the table.
def translate(s, table, deletions=''):
    if not isinstance(table, str):
        raise TypeError('translate() table must be a string, not %s' % type(table).__name__)
    if len(table) != 256:
        raise ValueError('translation table must be 256 characters long')
    mapping = {ord(old): new for old, new in zip(_identity_table, table) if old != new}
    for char in deletions:
        mapping[ord(char)] = None
    return str.translate(s, mapping)


__all__ = list(__all__) + [
    'atof', 'atof_error', 'atoi', 'atoi_error', 'atol', 'atol_error', 'capitalize', 'center', 'count',
    'expandtabs', 'find', 'index', 'index_error', 'join', 'joinfields', 'letters', 'ljust', 'lower',
    'lowercase', 'lstrip', 'maketrans', 'replace', 'rfind', 'rindex', 'rjust', 'rstrip', 'split',
    'splitfields', 'strip', 'swapcase', 'translate', 'upper', 'uppercase', 'zfill']
del _value, _digit
)PY";

}  // namespace

// Returns a view of a constexpr literal with static storage, so the text stays valid for the whole
// process and every call gives the same characters. The view starts with the newline that follows
// the opening delimiter, which Python reads as a blank line. Running it where `__all__` is not
// already bound raises NameError at the last statement, after every function has been defined.
std::string_view python15_string_source() {
    // Worked cases through the source: atoi('0x1f', 0) sees the 0x prefix, switches to base 16 and
    // gives 31; atoi(' -017 ', 0) strips to '-017', picks base 8 for the leading zero and gives
    // -15; atoi('19', 8) is refused because digit 9 is not below 8. split('a ', None, 1) splits at
    // the whitespace run into ['a', ''] and then drops the empty last word, leaving ['a'].
    // expandtabs('ab\tc', 4) pads 'ab' with two spaces to column 4 before 'c'.
    return kSource;
}

}  // namespace tamrel::script
