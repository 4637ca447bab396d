"""The result classes: properties, element views, the columns setter, conversions and text forms."""

from __future__ import annotations

import gc
import weakref

import pytest

import kelvo_core
from kelvo_core import ColumnProfile, CorrelationResult, DatasetProfile

# Property, and a value of its type that no profile below produces.
COLUMN_PROPERTIES = [
    ("name", "renamed"), ("type_str", "datetime"), ("total_count", 101), ("null_count", 102),
    ("non_null_count", 103), ("null_pct", 10.5), ("unique_approx", 104), ("unique_pct", 11.5),
    ("mean", 12.5), ("stddev", 13.5), ("variance", 14.5), ("skewness", 15.5), ("kurtosis", 16.5),
    ("val_min", 17.5), ("val_max", 18.5), ("range", 19.5), ("min_str_len", 105), ("max_str_len", 106),
    ("mean_str_len", 20.5), ("has_high_nulls", True), ("is_constant", True), ("is_high_cardinality", True),
]
DATASET_PROPERTIES = [
    ("file_name", "other.csv"), ("file_path", "/elsewhere/other.csv"), ("num_rows", -4), ("num_cols", 201),
    ("num_numeric", 202), ("num_string", 203), ("overall_null_pct", 21.5), ("total_null_cells", 204),
    ("total_cells", 205), ("scan_time_ms", 22.5), ("is_sampled", True),
]


@pytest.fixture
def people(write_csv):
    """A profile with an int, a str and a float column; age and weight correlate."""
    return kelvo_core.profile(write_csv("age,city,weight\n30,Oslo,60.5\n40,Lyon,70.25\n50,Graz,81\n", "x.csv"))


@pytest.fixture
def other(write_csv):
    return kelvo_core.profile(write_csv("height,code\n1.5,a\n1.75,b\n", "other.csv"))


def names(p: DatasetProfile) -> list[str]:
    return [c.name for c in p.columns]


# --- classes and properties ------------------------------------------------------------------


@pytest.mark.parametrize("cls", [ColumnProfile, CorrelationResult, DatasetProfile])
def test_result_classes_have_no_constructor(cls):
    with pytest.raises(TypeError, match="no constructor defined"):
        cls()


def test_every_writable_property_keeps_its_own_value(people):
    # Writing all fields, then reading all, shows each property is backed by its own field.
    column = people.columns[0]
    for field, value in COLUMN_PROPERTIES:
        setattr(column, field, value)
    for field, value in DATASET_PROPERTIES:
        setattr(people, field, value)
    column = people.columns[0]
    for field, value in COLUMN_PROPERTIES:
        assert getattr(column, field) == value and type(getattr(column, field)) is type(value), field
    for field, value in DATASET_PROPERTIES:
        assert getattr(people, field) == value and type(getattr(people, field)) is type(value), field


@pytest.mark.parametrize("field", ["col_a", "col_b", "r", "direction", "strength"])
def test_correlation_properties_are_read_only(people, field):
    correlation = people.correlations[0]
    before = getattr(correlation, field)
    with pytest.raises(AttributeError):
        setattr(correlation, field, before)
    assert getattr(people.correlations[0], field) == before


def test_correlations_list_is_read_only(people):
    with pytest.raises(AttributeError):
        people.correlations = []
    assert len(people.correlations) == 1


def test_no_deleting_no_new_attributes_no_weak_references(people):
    column = people.columns[0]
    with pytest.raises(AttributeError):
        del column.mean
    with pytest.raises(AttributeError):
        del people.num_rows
    with pytest.raises(AttributeError):
        column.extra = 1
    with pytest.raises(TypeError):
        weakref.ref(column)
    assert column.mean == 40.0 and people.num_rows == 3


@pytest.mark.parametrize(
    "field, value",
    [
        ("total_count", 3.0), ("total_count", "3"), ("total_count", None), ("total_count", 2**63),
        ("total_count", -(2**63) - 1), ("mean", "1.5"), ("mean", None), ("has_high_nulls", 1),
        ("has_high_nulls", 0), ("has_high_nulls", None), ("name", b"age"), ("name", None), ("name", 1),
    ],
)
def test_setter_refuses_wrong_type_and_keeps_value(people, field, value):
    column = people.columns[0]
    before = getattr(column, field)
    with pytest.raises(TypeError):
        setattr(column, field, value)
    assert getattr(column, field) == before


@pytest.mark.parametrize(
    "field, value, stored",
    [("mean", 3, 3.0), ("mean", True, 1.0), ("total_count", -(2**63), -(2**63)), ("total_count", 2**63 - 1, 2**63 - 1)],
)
def test_setter_converts_implicitly(people, field, value, stored):
    column = people.columns[0]
    setattr(column, field, value)
    assert getattr(column, field) == stored and type(getattr(column, field)) is type(stored)


def test_dataset_setters_check_types_too(people):
    with pytest.raises(TypeError):
        people.num_rows = 3.0
    with pytest.raises(TypeError):
        people.is_sampled = 1
    people.scan_time_ms = 7
    assert people.scan_time_ms == 7.0 and type(people.scan_time_ms) is float
    assert people.num_rows == 3 and people.is_sampled is False


# --- element views ---------------------------------------------------------------------------


def test_column_views_write_through(people):
    people.columns[0].mean = 5.0
    assert people.columns[0].mean == 5.0
    first, second = people.columns, people.columns
    assert first is not second
    first[1].name = "town"
    assert second[1].name == "town" and names(people) == ["age", "town", "weight"]


def test_views_keep_the_profile_alive(write_csv):
    p = kelvo_core.profile(write_csv("a,b\n1,2\n2,4\n3,7\n"))
    column, correlation = p.columns[1], p.correlations[0]
    del p
    gc.collect()
    assert (column.name, column.val_max) == ("b", 7.0)
    assert (correlation.col_a, correlation.col_b) == ("a", "b")


def test_columns_setter_stores_a_copy(people, other):
    source = other.columns[0]
    for sequence in ((source,), [source]):
        people.columns = sequence
        assert names(people) == ["height"]
    assert people.num_cols == 3
    source.mean = 99.0
    source.name = "changed"
    assert (people.columns[0].name, people.columns[0].mean) == ("height", 1.625)
    people.columns[0].val_max = -1.0
    assert other.columns[0].val_max == 1.75
    people.columns = []
    assert people.columns == [] and people.num_cols == 3


@pytest.mark.parametrize("value", ["abc", b"ab", [1], None, 5, {"x"}], ids=repr)
def test_columns_setter_refuses_non_sequences_and_foreign_elements(people, value):
    with pytest.raises(TypeError):
        people.columns = value
    assert names(people) == ["age", "city", "weight"]


def test_columns_setter_refuses_a_list_with_one_bad_element(people, other):
    with pytest.raises(TypeError):
        people.columns = [other.columns[0], other]
    assert names(people) == ["age", "city", "weight"]


def test_stale_view_after_replacing_columns_is_safe(people, other):
    stale = people.columns[0]
    stale_list = people.columns
    for _ in range(3):
        people.columns = other.columns  # frees the storage the views pointed into, if nothing retained it
        gc.collect()
    assert isinstance(stale.name, str) and isinstance(stale.mean, float)
    stale.mean = 123.0
    stale.name = "stale"
    for view in stale_list:
        view.total_count = -1
        repr(view)
    assert names(people) == ["height", "code"]
    assert [c.mean for c in people.columns] == [1.625, 0.0]
    assert [c.total_count for c in people.columns] == [2, 2]


# --- text forms --------------------------------------------------------------------------------


def test_repr_texts(people):
    assert repr(people) == "<DatasetProfile 'x.csv' 3 rows x 3 cols>"
    assert [repr(c) for c in people.columns] == [
        "<ColumnProfile 'age' (int)>", "<ColumnProfile 'city' (str)>", "<ColumnProfile 'weight' (float)>",
    ]
    assert repr(people.correlations[0]).startswith("<Correlation 'age' <-> 'weight' r=0.99")


def test_repr_of_correlations_and_written_fields(write_csv):
    p = kelvo_core.profile(write_csv("a,b,c\n1,2,-1\n2,4,-2\n3,6,-3\n", "x.csv"))
    assert sorted(repr(c) for c in p.correlations) == [
        "<Correlation 'a' <-> 'b' r=1.000000>", "<Correlation 'a' <-> 'c' r=-1.000000>",
        "<Correlation 'b' <-> 'c' r=-1.000000>",
    ]
    p.num_rows, p.num_cols, p.file_path = -7, 0, "/not/shown.csv"
    assert repr(p) == "<DatasetProfile 'x.csv' -7 rows x 0 cols>"
    column = p.columns[0]
    column.name, column.type_str = "", ""
    assert repr(column) == "<ColumnProfile '' ()>"


def test_repr_does_not_escape_quotes(write_csv):
    p = kelvo_core.profile(write_csv("it's,\"say \"\"hi\"\"\"\nx,1\n"))
    assert [repr(c) for c in p.columns] == ["<ColumnProfile 'it's' (str)>", "<ColumnProfile 'say \"hi' (int)>"]
