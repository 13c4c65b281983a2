# Made once in the script process, ahead of its game and holding nothing of it: the stand-in
# for types.InstanceType and the game's classes, weakly. Built into the program with the runtime.
from _weakrefset import WeakSet
from io import TextIOWrapper as _TextIOWrapper
from operator import contains as _contains, mul as _mul
from time import perf_counter as _perf_counter
from types import FunctionType as _FunctionType

game_classes = WeakSet()


# In Python 3 an instance's type is its class, so this stands for every game class.
class _InstanceType:
    __slots__ = ()

    def __eq__(self, other):
        return isinstance(other, type) and other in game_classes

    def __ne__(self, other):
        return not self.__eq__(other)

    def __hash__(self):
        return id(self)

    def __instancecheck__(self, instance):
        return type(instance) in game_classes

    def __repr__(self):
        return "<type 'instance'>"


instance_type = _InstanceType()


# time.clock as the games' Windows had it: seconds since its first call.
_clock_start = []


def clock():
    now = _perf_counter()
    if not _clock_start:
        _clock_start.append(now)
    return now - _clock_start[0]


# operator.div divided as / did: by floor between two integers only.
def div(a, b):
    if isinstance(a, int) and isinstance(b, int):
        return a // b
    return a / b


# Python 1.5's names in modules Python 3 has without them, for `from types import *` and whatever use of
# them the translation left. The game's start sets them in those modules.
module_names = {
    'types': {'StringType': str, 'IntType': int, 'LongType': int, 'FloatType': float, 'ComplexType': complex,
              'ListType': list, 'TupleType': tuple, 'DictType': dict, 'DictionaryType': dict,
              'NoneType': type(None), 'TypeType': type, 'ClassType': type, 'InstanceType': instance_type,
              'UnboundMethodType': _FunctionType, 'FileType': _TextIOWrapper, 'XRangeType': range,
              'SliceType': slice, 'EllipsisType': type(Ellipsis), 'StringTypes': (str,), 'UnicodeType': str},
    'time': {'clock': clock},
    'operator': {'div': div, '__div__': div, 'idiv': div, '__idiv__': div, 'isCallable': callable,
                 'sequenceIncludes': _contains, 'repeat': _mul},
}


def add_module_names():
    for module_name, names in module_names.items():
        module = __import__(module_name)
        exported = getattr(module, '__all__', None)
        for name, value in names.items():
            setattr(module, name, value)
            if exported is not None and name not in exported:
                exported.append(name)
