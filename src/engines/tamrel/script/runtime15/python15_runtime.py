# The Python 1.5 runtime of the first family's games. Run once per game start in a namespace of its own
# whose builtins are the interpreter's; what it exports becomes the game's builtins. Built into the program
# at build time, so that no file of a game can change it.
import _functools
import sys as _sys

_str, _repr, _print, _open, _int, _float, _bool = str, repr, print, open, int, float, bool
_list, _tuple, _dict, _type, _len, _id = list, tuple, dict, type, len, id
_isinstance, _issubclass, _getattr, _range, _map, _zip = isinstance, issubclass, getattr, range, map, zip
_min, _max, _ord, _build_class = min, max, ord, __build_class__
_cmp_key = _functools.cmp_to_key

_MAXINT = 2147483647
_MININT = -2147483648
_numbers = {_int, _float, _bool, complex}
# Classes made by the game's class statements: instances of them were Python 1.5's instances.
_game_classes = set()


# Character i is what byte i stood for in the games' Windows-1251 text; 0x98 has no character there.
_chars = bytes(_range(256)).decode('cp1251', 'replace').replace('\ufffd', '\x98')
_byte_of = {c: i for i, c in enumerate(_chars)}
_byte_of['\ufffd'] = 0x98


def ord(c):
    n = _ord(c)
    return n if n < 128 else _byte_of.get(c, n)


def chr(n):
    if not 0 <= n < 256:
        raise ValueError('chr() arg not in range(256)')
    return _chars[n]


# --- Values as Python 1.5 showed them ---

def _function():
    pass


_type_names = {_type(None): 'None', _str: 'string', _int: 'int', _bool: 'int', _float: 'float',
               complex: 'complex', _list: 'list', _tuple: 'tuple', _dict: 'dictionary',
               _type(_function): 'function', _type(_len): 'builtin_function_or_method',
               _type(_sys): 'module', _type: 'type'}


def _float_text(x, digits):
    text = '%.*g' % (digits, x)
    return text + '.0' if text.lstrip('-').isdigit() else text


def _string_repr(s):
    quote = '"' if "'" in s and '"' not in s else "'"
    if s.isascii() and s.isprintable() and '\\' not in s and quote not in s:
        return quote + s + quote
    out = []
    # Letters past ASCII stay letters (Python 1.5 wrote their bytes in octal), so that eval reads them back.
    for c in s:
        n = ord(c)
        if c == quote or c == '\\':
            out.append('\\' + c)
        elif 32 <= n < 127 or (n > 127 and c.isprintable()):
            out.append(c)
        elif n < 256:
            out.append('\\%03o' % n)
        else:
            out.append(_repr(c)[1:-1])
    return quote + ''.join(out) + quote


def repr(x):
    t = _type(x)
    if t is _str:
        return _string_repr(x)
    if t is _float:
        return _float_text(x, 17)
    if t is _bool:
        return '1' if x else '0'
    if t is _list:
        return '[' + ', '.join([repr(v) for v in x]) + ']'
    if t is _tuple:
        if _len(x) == 1:
            return '(' + repr(x[0]) + ',)'
        return '(' + ', '.join([repr(v) for v in x]) + ')'
    if t is _dict:
        return '{' + ', '.join([repr(k) + ': ' + repr(v) for k, v in x.items()]) + '}'
    if t is _type and x in _type_names:
        return "<type '%s'>" % _type_names[x]
    return _repr(x)


_shown_by_repr = {_bool, _list, _tuple, _dict}


def _text(x):
    t = _type(x)
    if t is _str:
        return x
    if t is _float:
        return _float_text(x, 12)
    if t in _shown_by_repr:
        return repr(x)
    if t is KeyError and _len(x.args) == 1:
        return _text(x.args[0])
    if t is _type:
        return x.__module__ + '.' + x.__name__ if x in _game_classes else repr(x)
    return _str(x)


# A file whose last print ended with a comma owes a space to the next item printed (its softspace).
_space_owed = {}


def print(*items, sep=' ', end='\n', file=None, flush=False):
    if file is None:
        file = _sys.stdout
    if sep != ' ' or end not in ('\n', ' ') or flush:
        return _print(*[_text(x) for x in items], sep=sep, end=end, file=file, flush=flush)
    owed = _space_owed.get(_id(file), False)
    parts = []
    for item in items:
        text = _text(item)
        if owed:
            parts.append(' ')
        parts.append(text)
        owed = not text or text[-1] not in '\t\n\x0b\x0c\r'
    if end == ' ' and items:
        _space_owed[_id(file)] = owed
    else:
        parts.append(end)
        _space_owed[_id(file)] = False
    file.write(''.join(parts))


# The values a string's % formats: floats and truth show as 1.5 showed them under %s, still numbers for
# %d and %f; lists and dictionaries, which only %s takes, as their 1.5 text.
class _Float(_float):
    def __str__(self):
        return _float_text(self, 12)


class _Truth(_int):
    def __str__(self):
        return '1' if self else '0'


def _formatted_value(value):
    t = _type(value)
    if t is _float:
        return _Float(value)
    if t is _bool:
        return _Truth(value)
    if t is _list or t is _dict:
        return repr(value)
    return value


def _formatted(values):
    if _type(values) is _tuple:
        return _tuple([_formatted_value(v) for v in values])
    return values if _type(values) is _dict else _formatted_value(values)


# The right side of a % whose left side may be a format or a number: a tuple can only be a format's
# values; a single float or truth becomes the subclass that shows as 1.5 did and still computes a
# remainder; anything else stays.
def _percent(values):
    t = _type(values)
    if t is _tuple:
        return _formatted(values)
    if t is _float or t is _bool:
        return _formatted_value(values)
    return values


# --- Exceptions: strings and instances of classes of no exception base ---

# Not an Exception: `except Exception` (or StandardError) did not catch these in Python 1.5.
class _Raised(BaseException):
    """What Python 3 cannot raise as it is: a string exception with its value, or an instance of a class
    of no exception base; `value` is what an except clause bound."""

    def __init__(self, value):
        self.value = value
        BaseException.__init__(self, *(value if _type(value) is _tuple else (value,)))

    def __str__(self):
        return '' if self.value is None else _text(self.value)


class _StringRaised(_Raised):
    text = None


class _InstanceRaised(_Raised):
    cls = None


_string_kinds = {}
_instance_kinds = {}


# One exception class for each string; equal strings match, as the games' interned strings did.
def _string_kind(text):
    kind = _string_kinds.get(text)
    if kind is None:
        kind = _type(text.replace('\0', '?'), (_StringRaised,), {'__module__': 'builtins', 'text': text})
        _string_kinds[text] = kind
    return kind


# One exception class for each game class, deriving as the game classes derive.
def _instance_kind(cls):
    kind = _instance_kinds.get(cls)
    if kind is None:
        bases = _tuple([_instance_kind(b) for b in cls.__bases__ if b is not object]) or (_InstanceRaised,)
        namespace = {'__module__': cls.__module__, 'cls': cls}
        try:
            kind = _type(cls.__name__, bases, namespace)
        except TypeError:
            kind = _type(cls.__name__, (_InstanceRaised,), namespace)
        _instance_kinds[cls] = kind
    return kind


def _raise(kind, value=None):
    while _type(kind) is _tuple and kind:
        kind = kind[0]
    if _isinstance(kind, _str):
        return _string_kind(kind)(value)
    if _isinstance(kind, _type):
        if value is None:
            instance = kind()
        elif _isinstance(value, kind):
            instance = value
        elif _type(value) is _tuple:
            instance = kind(*value)
        else:
            instance = kind(value)
    else:
        instance = kind
    if _isinstance(instance, BaseException):
        return instance
    if _type(instance) not in _game_classes:
        return TypeError('exceptions must be strings, classes, or instances, not ' + _type(instance).__name__)
    return _instance_kind(_type(instance))(instance)


def _except(kind):
    if _isinstance(kind, _type) and _issubclass(kind, BaseException):
        return kind
    if _type(kind) is _tuple:
        flat = []
        for item in kind:
            item = _except(item)
            if _type(item) is _tuple:
                flat.extend(item)
            else:
                flat.append(item)
        return _tuple(flat)
    if _isinstance(kind, _str):
        return _string_kind(kind)
    if _isinstance(kind, _type):
        return _instance_kind(kind)
    return kind


def _value(caught):
    return caught.value if _isinstance(caught, _Raised) else caught


def _exc_info():
    kind, value, traceback = _sys.exc_info()
    if _isinstance(value, _StringRaised):
        return kind.text, value.value, traceback
    if _isinstance(value, _InstanceRaised):
        return kind.cls, value.value, traceback
    return kind, value, traceback


StandardError = Exception


# --- Order: values of any two types compare ---

def _sign(n):
    return (n > 0) - (n < 0)


def _type_name(x):
    t = _type(x)
    if t in _game_classes:
        return 'instance'
    if t is _int and not _MININT <= x <= _MAXINT:
        return 'long int'
    if t is _type and x in _game_classes:
        return 'class'
    return _type_names.get(t) or t.__name__


def _dict_cmp(a, b):
    c = _sign(_len(a) - _len(b))
    if c:
        return c
    keys_a = _list(a)
    keys_b = _list(b)
    keys_a.sort(key=_cmp_key(cmp))
    keys_b.sort(key=_cmp_key(cmp))
    for x, y in _zip(keys_a, keys_b):
        c = cmp(x, y) or cmp(a[x], b[y])
        if c:
            return c
    return 0


# Numbers compare by value, text by its Windows-1251 bytes, sequences item by item, instances by their
# __cmp__; values of other types by their type's name (None first), the rest by address.
def cmp(a, b):
    if a is b:
        return 0
    ta = _type(a)
    tb = _type(b)
    if ta in _game_classes:
        method = _getattr(a, '__cmp__', None)
        if method is not None:
            return _sign(method(b))
    if tb in _game_classes:
        method = _getattr(b, '__cmp__', None)
        if method is not None:
            return -_sign(method(a))
    if ta is tb or (ta in _numbers and tb in _numbers):
        if ta is _str:
            if not (a.isascii() and b.isascii()):
                a = a.encode('cp1251', 'replace')
                b = b.encode('cp1251', 'replace')
        elif ta is _list or ta is _tuple:
            for x, y in _zip(a, b):
                c = cmp(x, y)
                if c:
                    return c
            return _sign(_len(a) - _len(b))
        elif ta is _dict:
            return _dict_cmp(a, b)
        try:
            return (a > b) - (a < b)
        except TypeError:
            pass
    else:
        name_a = _type_name(a)
        name_b = _type_name(b)
        if name_a != name_b:
            return -1 if name_a < name_b else 1
    return -1 if _id(a) < _id(b) else 1


# Numbers only, or ASCII text only: Python 3's own order is Python 1.5's there.
def _plain(items):
    kind = 0
    for x in items:
        t = _type(x)
        if t is _int or t is _float or t is _bool:
            k = 1
        elif t is _str and x.isascii():
            k = 2
        else:
            return False
        if k != kind:
            if kind:
                return False
            kind = k
    return True


def _sort(items, compare=None):
    if _type(items) is not _list:
        return items.sort() if compare is None else items.sort(compare)
    if compare is None:
        if _plain(items):
            items.sort()
            return None
        compare = cmp
    items.sort(key=_cmp_key(compare))


def min(*items):
    if _len(items) == 1:
        items = _list(items[0])
    return _min(items) if _plain(items) else _min(items, key=_cmp_key(cmp))


def max(*items):
    if _len(items) == 1:
        items = _list(items[0])
    return _max(items) if _plain(items) else _max(items, key=_cmp_key(cmp))


# --- Sequences were lists ---

def map(function, *sequences):
    if not sequences:
        raise TypeError('map() requires at least two args')
    if _len(sequences) == 1:
        return _list(sequences[0]) if function is None else _list(_map(function, sequences[0]))
    columns = [_list(s) for s in sequences]
    size = _max([_len(c) for c in columns])
    rows = [_tuple([c[i] if i < _len(c) else None for c in columns]) for i in _range(size)]
    return rows if function is None else [function(*row) for row in rows]


def filter(function, sequence):
    if function is None:
        kept = [x for x in sequence if x]
    else:
        kept = [x for x in sequence if function(x)]
    if _isinstance(sequence, _str):
        return ''.join(kept)
    return _tuple(kept) if _type(sequence) is _tuple else kept


def zip(*sequences):
    return _list(_zip(*sequences))


def range(*bounds):
    try:
        return _list(_range(*bounds))
    except TypeError:
        return _list(_range(*[_int(b) if _type(b) is _float else b for b in bounds]))


reduce = _functools.reduce
long = _int
intern = _sys.intern


def apply(function, arguments=(), keywords=None):
    return function(*arguments) if keywords is None else function(*arguments, **keywords)


def coerce(x, y):
    tx = _type(x)
    ty = _type(y)
    if tx is ty:
        return x, y
    if tx in _numbers and ty in _numbers:
        if tx is complex or ty is complex:
            return complex(x), complex(y)
        if tx is _float or ty is _float:
            return _float(x), _float(y)
        return _int(x), _int(y)
    raise TypeError('number coercion failed')


# --- Numbers ---

# Half away from zero, and a float, as Python 1.5 rounded.
def round(x, digits=0):
    x = _float(x)
    factor = 1.0
    for i in _range(digits):
        factor = factor * 10.0
    for i in _range(-digits):
        factor = factor * 0.1
    y = x * factor + 0.5 if x >= 0.0 else x * factor - 0.5
    if y - y != 0.0:
        return x
    return _float(y.__floor__() if x >= 0.0 else y.__ceil__()) / factor


# A negative int showed the bits of its 32-bit word.
def _word(n):
    n = n.__index__()
    return n + 0x100000000 if _MININT <= n < 0 else n


def oct(n):
    if _type(n) in _game_classes:
        return n.__oct__()
    n = _word(n)
    if n < 0:
        return '-0%o' % -n
    return '0%o' % n if n else '0'


def hex(n):
    if _type(n) in _game_classes:
        return n.__hex__()
    n = _word(n)
    return '-0x%x' % -n if n < 0 else '0x%x' % n


# --- Files: the games' bytes are Windows-1251 text, whatever the mode ---

def open(name, mode='r', buffering=-1, encoding='cp1251', errors='replace', newline=None, **more):
    if 'b' in mode:
        mode = mode.replace('b', '')
        newline = ''
    mode = mode.replace('t', '').replace('U', '') or 'r'
    if buffering == 0:
        buffering = -1
    return _open(name, mode, buffering, encoding, errors, newline, **more)


file = open


def _has_key(mapping):
    return mapping.__contains__ if _isinstance(mapping, _dict) else mapping.has_key


# --- Classes: the special methods Python 3 renamed or dropped ---

def _plain_operand(other):
    return other.value if _type(other) is _Operand else other


def _nonzero(self):
    return _bool(self.__nonzero__())


def _div(self, other):
    return self.__div__(_plain_operand(other))


def _rdiv(self, other):
    return self.__rdiv__(_plain_operand(other))


def _idiv(self, other):
    return self.__idiv__(_plain_operand(other))


def _eq(self, other):
    return self.__cmp__(_plain_operand(other)) == 0


def _ne(self, other):
    return self.__cmp__(_plain_operand(other)) != 0


def _lt(self, other):
    return self.__cmp__(_plain_operand(other)) < 0


def _le(self, other):
    return self.__cmp__(_plain_operand(other)) <= 0


def _gt(self, other):
    return self.__cmp__(_plain_operand(other)) > 0


def _ge(self, other):
    return self.__cmp__(_plain_operand(other)) >= 0


def _contains(self, key):
    return self.has_key(key)


_aliases = (('__nonzero__', '__bool__', _nonzero), ('__div__', '__truediv__', _div),
            ('__rdiv__', '__rtruediv__', _rdiv), ('__idiv__', '__itruediv__', _idiv),
            ('__cmp__', '__eq__', _eq), ('__cmp__', '__ne__', _ne), ('__cmp__', '__lt__', _lt),
            ('__cmp__', '__le__', _le), ('__cmp__', '__gt__', _gt), ('__cmp__', '__ge__', _ge),
            ('has_key', '__contains__', _contains))
_slicing = (('__getitem__', '__getslice__'), ('__setitem__', '__setslice__'),
            ('__delitem__', '__delslice__'))


# a[i:j] gave __getslice__ two ints: 0 and sys.maxint for the missing ends, the length added to a negative.
def _slice_bounds(self, key):
    low = 0 if key.start is None else key.start
    high = _MAXINT if key.stop is None else key.stop
    if low < 0 or high < 0:
        size = _len(self)
        if low < 0:
            low = low + size
        if high < 0:
            high = high + size
    return low, high


def _sliced(cls, method, slice_method):
    own = cls.__dict__.get(method)

    def item(self, key, *value):
        if _type(key) is slice and key.step is None:
            low, high = _slice_bounds(self, key)
            return _getattr(self, slice_method)(low, high, *value)
        if own is not None:
            return own(self, key, *value)
        return _getattr(super(cls, self), method)(key, *value)

    return item


def __build_class__(function, name, *bases, **keywords):
    cls = _build_class(function, name, *bases, **keywords)
    _game_classes.add(cls)
    _all_game_classes.add(cls)
    own = cls.__dict__
    for old, new, method in _aliases:
        if old in own and new not in own:
            setattr(cls, new, method)
    for method, slice_method in _slicing:
        if (slice_method in own or method in own) and hasattr(cls, slice_method):
            setattr(cls, method, _sliced(cls, method, slice_method))
    return cls


_add_module_names()


# execfile(name): the file is Python 1.5 read as Windows-1251 text, run as exec runs code text.
def execfile(name, globals=None, locals=None):
    caller = _sys._getframe(1)
    if globals is None:
        globals = caller.f_globals
        if locals is None:
            locals = caller.f_locals
    with open(name) as source:
        text = source.read()
    caller.f_builtins['exec'](text, globals, globals if locals is None else locals)


_exports = {name: globals()[name] for name in (
    '__build_class__', 'StandardError', 'apply', 'chr', 'cmp', 'coerce', 'execfile', 'file', 'filter', 'hex',
    'intern', 'long', 'map', 'max', 'min', 'oct', 'open', 'ord', 'print', 'range', 'reduce', 'repr', 'round', 'zip')}
_exports.update(_py15_raise=_raise, _py15_except=_except, _py15_value=_value, _py15_exc_info=_exc_info,
                _py15_has_key=_has_key, _py15_sort=_sort, _py15_formatted=_formatted,
                _py15_instance_type=_instance_type)
