"""Every public function and method of the package states its argument and result types (py.typed ships)."""

import inspect
import typing

import pytest

import gorvel
import gorvel.io
import gorvel.segments
import gorvel.telescopes


def public_callables():
    for module in (gorvel, gorvel.io, gorvel.segments, gorvel.telescopes):
        listed = getattr(module, "__all__", None)
        names = listed or [n for n in vars(module) if not n.startswith("_")]
        for name in names:
            obj = getattr(module, name)
            # A module without __all__ is listed by what it defines itself.
            if listed is None and getattr(obj, "__module__", None) != module.__name__:
                continue
            if inspect.isfunction(obj) and obj.__module__.startswith("gorvel"):
                yield f"{module.__name__}.{name}", obj
            elif inspect.isclass(obj) and obj.__module__.startswith("gorvel"):
                for member, function in vars(obj).items():
                    if inspect.isfunction(function) and (not member.startswith("_") or member == "__init__"):
                        yield f"{module.__name__}.{name}.{member}", function


CALLABLES = dict(public_callables())


@pytest.mark.parametrize("name", sorted(CALLABLES))
def test_annotated(name):
    function = CALLABLES[name]
    typing.get_type_hints(function)  # every annotation names something that exists
    signature = inspect.signature(function)
    missing = [p.name for p in signature.parameters.values()
               if p.name not in ("self", "cls") and p.annotation is inspect.Parameter.empty]
    assert not missing, f"{name}: parameters without a type: {missing}"
    assert signature.return_annotation is not inspect.Signature.empty, f"{name}: no result type"
