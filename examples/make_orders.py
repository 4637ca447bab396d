"""Writes examples/orders.csv, the small example data set shipped with ostra (seeded, reproducible)."""

import csv
import random
from datetime import date, timedelta
from pathlib import Path

REGIONS = ["North", "South", "East", "West"]
CATEGORIES = {"Books": 14.0, "Garden": 38.0, "Kitchen": 27.5, "Toys": 19.9, "Electronics": 129.0}
FIRST = ["Ana", "Ben", "Chloe", "Dev", "Eli", "Farah", "Gus", "Hana", "Ivo", "Jun", "Kai", "Lena"]
LAST = ["Moreau", "Okafor", "Nakamura", "Silva", "Novak", "Haddad", "Berg", "Ruiz"]


def main() -> None:
    rng = random.Random(20261215)
    out = Path(__file__).with_name("orders.csv")
    start = date(2025, 1, 1)
    with out.open("w", newline="") as f:
        w = csv.writer(f, lineterminator="\n")
        w.writerow(["order_id", "order_date", "customer", "region", "category", "quantity",
                    "unit_price", "discount_pct", "total", "shipping_cost", "shipping_days", "gift_wrap", "rating", "note"])
        for i in range(1, 501):
            category = rng.choice(list(CATEGORIES))
            price = round(CATEGORIES[category] * rng.uniform(0.7, 1.3), 2)
            qty = max(1, int(rng.expovariate(1 / 3)))
            discount = rng.choice([0, 0, 0, 5, 10, 15])
            total = round(qty * price * (1 - discount / 100), 2)
            rating = "" if rng.random() < 0.25 else rng.choice(["1", "2", "3", "4", "4", "5", "5"])
            note = rng.choice(["", "", "", "leave at door", "call, then deliver", 'fragile, "handle with care"'])
            w.writerow([
                f"A{i:05d}",
                (start + timedelta(days=rng.randrange(365))).isoformat(),
                f"{rng.choice(FIRST)} {rng.choice(LAST)}",
                rng.choice(REGIONS) if rng.random() > 0.02 else "NA",
                category, qty, f"{price:.2f}", discount, f"{total:.2f}", f"{4.99 + 0.85 * qty + rng.uniform(-0.6, 0.6):.2f}",
                rng.randint(1, 9), rng.choice(["true", "false", "false"]), rating, note,
            ])


if __name__ == "__main__":
    main()
