# labels: web
"""What the page costs on the wire, as the browser counts it: a first visit of the file list
well under 200 kB (assets and listings compressed), a repeat visit under 20 kB (assets
revalidated, not fetched again)."""

from conftest import settle

FIRST_VISIT = 200_000
REPEAT_VISIT = 20_000

ON_THE_WIRE = (
    "var total = performance.getEntriesByType('navigation')[0].transferSize;"
    "performance.getEntriesByType('resource').forEach(function (r) { total += r.transferSize; });"
    "return total;")


def test_the_page_is_light_on_the_wire(page):
    for i in range(200):
        (page.server.share / f"file {i:03}.txt").write_text("x")
    page.open()
    settle(1)  # the fonts and icons the rows ask for
    first = page.driver.execute_script(ON_THE_WIRE)
    assert 0 < first <= FIRST_VISIT
    page.driver.get("about:blank")
    page.open()
    settle(1)
    repeat = page.driver.execute_script(ON_THE_WIRE)
    assert 0 < repeat <= REPEAT_VISIT
