"""ostra.dask, ostra.ray and ostra.spark: the profile of a frame cut into partitions (one;
three; seventeen, some empty and some where a column is all null), made on the engine,
against ostra.profile of the same rows as one pyarrow Table and against numpy; and what
each says when its engine is missing or it is handed something else."""

from __future__ import annotations

import importlib
import math
import os
import shutil
import sys

import numpy as np
import pyarrow as pa
import pytest

import ostra
import ostra.dask
import ostra.ray
import ostra.spark
from test_profiler import SPLITS, TABLE, assert_same_profile

# The engines start processes of their own (Ray's raylet, Spark's JVM and Python workers),
# which the address sanitizer's preload would enter: under it, only Dask's in-process
# scheduler runs.
UNDER_SANITIZER = "asan" in os.environ.get("LD_PRELOAD", "")
needs_own_processes = pytest.mark.skipif(UNDER_SANITIZER, reason="the engine's processes would run under the "
                                                                  "address sanitizer's preload")
# Spark and Arrow IPC carry no timestamp in seconds: the table as the engines hold it.
TABLE_US = TABLE.cast(pa.schema([f.with_type(pa.timestamp("us")) if pa.types.is_timestamp(f.type) else f
                                 for f in TABLE.schema]))


def slices(table: pa.Table, cuts: list[int]) -> list[pa.Table]:
    return [table.slice(start, end - start) for start, end in zip(cuts, cuts[1:])]


def check_against_numpy(result: ostra.DatasetProfile, table: pa.Table) -> None:
    """Counts and the mean of a column, computed by numpy from the rows themselves."""
    assert result.num_rows == table.num_rows
    x = table.column("x").to_numpy(zero_copy_only=False).astype(float)
    present = x[~np.isnan(x)]
    assert result["x"].null_count == len(x) - len(present)
    assert math.isclose(result["x"].mean, float(np.mean(present)), rel_tol=1e-12)
    assert result["late"].null_count == table.column("late").null_count


CASES = [(parts, True) for parts in sorted(SPLITS)] + [(3, False)]
CASE_IDS = [f"{parts} parts{'' if pairs else ', no pairs'}" for parts, pairs in CASES]


def check_case(result: ostra.DatasetProfile, table: pa.Table, pairs: bool, name: str) -> None:
    assert result.file_name == result.file_path == name
    assert_same_profile(result, ostra.profile(table, show_progress=False, pairs=pairs))
    assert result.pairs_computed is pairs and bool(result.correlations) is pairs
    check_against_numpy(result, table)


# --- Dask ----------------------------------------------------------------------------------------


def dask_frame(table: pa.Table, cuts: list[int]):
    dd = pytest.importorskip("dask.dataframe")
    import pandas as pd

    # Arrow-backed columns keep the table's types (an int column with nulls stays int).
    frame = table.to_pandas(types_mapper=pd.ArrowDtype)
    # Each partition keeps its slice of the frame's RangeIndex (500, 501, ...): row labels,
    # which must not be taken for a column.
    return dd.from_map(lambda bounds: frame.iloc[bounds[0]:bounds[1]], list(zip(cuts, cuts[1:])),
                       meta=frame.iloc[:0])


@pytest.mark.parametrize(("parts", "pairs"), CASES, ids=CASE_IDS)
@pytest.mark.parametrize("split_every", [None, 2], ids=["dask's tree", "tree of twos"])
def test_dask_profiles_as_the_whole_table(parts, pairs, split_every):
    import dask

    ddf = dask_frame(TABLE, SPLITS[parts])
    with dask.config.set(scheduler="synchronous"):
        result = ostra.dask.profile(ddf, pairs=pairs, split_every=split_every)
    check_case(result, TABLE, pairs, "<dask.DataFrame>")


@pytest.fixture(scope="module")
def dask_cluster():
    distributed = pytest.importorskip("distributed")
    if UNDER_SANITIZER:
        pytest.skip("the cluster's worker processes would run under the address sanitizer's preload")
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None) as cluster, \
            distributed.Client(cluster) as client:
        yield client


@pytest.mark.slow
def test_dask_on_a_cluster_of_two_worker_processes(dask_cluster):
    # The partials cross processes as bytes, pickled: the tree runs on the workers.
    result = ostra.dask.profile(dask_frame(TABLE, SPLITS[17]), split_every=4)
    check_case(result, TABLE, True, "<dask.DataFrame>")


def test_dask_profiles_a_named_index_as_a_pandas_frame_does():
    import dask

    pd = pytest.importorskip("pandas")
    frame = pd.DataFrame({"id": np.arange(40) * 3, "v": np.linspace(0.0, 1.0, 40)}).set_index("id")
    dd = pytest.importorskip("dask.dataframe")
    with dask.config.set(scheduler="synchronous"):
        result = ostra.dask.profile(dd.from_pandas(frame, npartitions=3))
    assert [c.name for c in result.columns] == ["id", "v"]
    assert (result["id"].val_min, result["id"].val_max, result["id"].unique_approx) == (0.0, 117.0, 40)
    assert_same_profile(result, ostra.profile(frame, show_progress=False))


# --- Ray -----------------------------------------------------------------------------------------


@pytest.fixture(scope="module")
def ray_data():
    ray = pytest.importorskip("ray")
    pytest.importorskip("ray.data")
    if UNDER_SANITIZER:
        pytest.skip("Ray's processes would run under the address sanitizer's preload")
    ray.init(num_cpus=2, include_dashboard=False, log_to_driver=False, configure_logging=False)
    ray.data.DataContext.get_current().enable_progress_bars = False
    yield ray.data
    ray.shutdown()


@pytest.mark.slow
@pytest.mark.parametrize(("parts", "pairs"), CASES, ids=CASE_IDS)
def test_ray_profiles_as_the_whole_table(ray_data, parts, pairs):
    result = ostra.ray.profile(ray_data.from_arrow(slices(TABLE, SPLITS[parts])), pairs=pairs)
    check_case(result, TABLE, pairs, "<ray.Dataset>")


@pytest.mark.slow
def test_ray_dataset_without_rows_shows_its_columns(ray_data):
    # Ray hands no empty block to a task: the columns come from the schema.
    result = ostra.ray.profile(ray_data.from_arrow(slices(TABLE, [0, 0, 0])))
    assert_same_profile(result, ostra.profile(TABLE.slice(0, 0), show_progress=False))
    assert [c.type_str for c in result.columns] == ["float", "float", "int", "float", "float", "str", "bool",
                                                    "datetime"]


# --- Spark ---------------------------------------------------------------------------------------


@pytest.fixture(scope="module")
def spark():
    pytest.importorskip("pyspark")
    if shutil.which("java") is None:
        pytest.skip("Spark needs a Java runtime (apt-get install default-jre-headless)")
    if UNDER_SANITIZER:
        pytest.skip("Spark's processes would run under the address sanitizer's preload")
    from pyspark.sql import SparkSession

    session = (SparkSession.builder.master("local[2]").appName("ostra-tests")
               .config("spark.ui.enabled", "false").config("spark.ui.showConsoleProgress", "false")
               .config("spark.sql.session.timeZone", "UTC").getOrCreate())
    session.sparkContext.setLogLevel("ERROR")
    yield session
    session.stop()


def spark_frame(session, table: pa.Table, cuts: list[int]):
    """A DataFrame whose partition k holds exactly the rows of cut k (none for an empty cut)."""
    from pyspark.sql.pandas.types import from_arrow_schema

    bounds = list(zip(cuts, cuts[1:]))

    def rows_of(batches):
        for batch in batches:
            for k in batch.column(0).to_pylist():
                yield from table.slice(bounds[k][0], bounds[k][1] - bounds[k][0]).to_batches()

    return session.range(0, len(bounds), 1, len(bounds)).mapInArrow(rows_of, from_arrow_schema(table.schema))


@pytest.mark.slow
@pytest.mark.parametrize(("parts", "pairs"), CASES, ids=CASE_IDS)
def test_spark_profiles_as_the_whole_table(spark, parts, pairs):
    df = spark_frame(spark, TABLE_US, SPLITS[parts])
    assert df.rdd.getNumPartitions() == len(SPLITS[parts]) - 1
    check_case(ostra.spark.profile(df, pairs=pairs), TABLE_US, pairs, "<pyspark.DataFrame>")


@pytest.mark.slow
@pytest.mark.parametrize("where", ["executors", "driver"], ids=["merged on the executors", "merged on the driver"])
def test_spark_empty_partitions_and_frames(spark, monkeypatch, where):
    if where == "driver":
        # As for a Spark Connect DataFrame, which has no RDD.
        monkeypatch.setattr(ostra.spark, "_has_rdd", lambda df: False)
    cuts = SPLITS[17]
    check_case(ostra.spark.profile(spark_frame(spark, TABLE_US, cuts)), TABLE_US, True, "<pyspark.DataFrame>")
    # No partition yields a partial: the columns come from the schema.
    empty = ostra.spark.profile(spark_frame(spark, TABLE_US, [0, 0, 0]))
    assert_same_profile(empty, ostra.profile(TABLE_US.slice(0, 0), show_progress=False))
    assert empty.num_cols == TABLE.num_columns and empty.num_rows == 0


# --- every engine --------------------------------------------------------------------------------

ENGINES = [
    # adapter, the module whose absence it reports, the extra to install
    ("dask", "dask.dataframe", "dask"),
    ("ray", "ray.data", "ray"),
    ("spark", "pyspark.sql", "spark"),
]


@pytest.mark.parametrize(("adapter", "module", "extra"), ENGINES, ids=[e[0] for e in ENGINES])
def test_a_missing_engine_says_what_to_install(monkeypatch, adapter, module, extra):
    # A None entry in sys.modules makes `import module` raise ImportError, installed or not.
    monkeypatch.setitem(sys.modules, module, None)
    profile = importlib.import_module(f"ostra.{adapter}").profile
    with pytest.raises(ImportError) as caught:
        profile(TABLE)
    message = str(caught.value)
    assert message.startswith("[ostra] ") and "\n" not in message
    assert f"pip install 'ostra[{extra}]'" in message and f"pip install '.[{extra}]'" in message


@pytest.mark.parametrize(("adapter", "module", "extra"), ENGINES, ids=[e[0] for e in ENGINES])
def test_an_adapter_refuses_what_is_not_its_engines_frame(adapter, module, extra):
    pytest.importorskip(module)
    with pytest.raises(TypeError, match=r"^\[ostra\] ostra\.\w+\.profile takes"):
        importlib.import_module(f"ostra.{adapter}").profile(TABLE)


def test_importing_ostra_imports_no_engine():
    import subprocess

    from conftest import child_env

    code = ("import sys, ostra, ostra.dask, ostra.ray, ostra.spark; "
            "print(sorted(m for m in ('dask', 'ray', 'pyspark') if m in sys.modules))")
    out = subprocess.run([sys.executable, "-c", code], env=child_env(), capture_output=True, text=True, check=True)
    assert out.stdout.strip() == "[]"


# --- CSV byte ranges read by the engines ------------------------------------------------------------


@pytest.mark.slow
@pytest.mark.parametrize("engine", ["ray", "spark"])
def test_engines_read_csv_ranges_as_the_file_scan_does(request, write_csv, engine):
    from test_csv_ranges import FILES, RANGE_COUNTS

    if engine == "ray":
        request.getfixturevalue("ray_data")
        read = ostra.ray.profile_csv
    else:
        session = request.getfixturevalue("spark")
        read = lambda path, ranges: ostra.spark.profile_csv(path, spark=session, ranges=ranges)  # noqa: E731
    for name, text in sorted(FILES.items()):
        path = write_csv(text, name.replace(" ", "_") + ".csv")
        want = ostra.profile(path, show_progress=False)
        for n in RANGE_COUNTS:
            assert_same_profile(read(path, ranges=n), want)
