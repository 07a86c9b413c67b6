# labels: web
"""The file list on a phone-sized window: nothing needs sideways scrolling, and the table
and its buttons work there."""

from selenium.webdriver.common.by import By

WIDTH = 375


def test_list_page_fits_a_phone_window(page, artefact_dir):
    share = page.server.share
    (share / "a rather long file name that has to wrap somewhere.txt").write_text("x")
    (share / "docs").mkdir()
    page.driver.set_window_size(WIDTH, 812)
    inner = page.driver.execute_script("return window.innerWidth")
    page.open()
    page.driver.save_screenshot(str(artefact_dir / "list-page-phone.png"))
    assert page.driver.execute_script("return document.documentElement.scrollWidth") <= inner
    controls = page.driver.find_elements(
        By.CSS_SELECTOR, "#uploadBtn, #createdirBtn, #createTextBtn, #searchCtrl, #driveBtn, #userBtn, "
                         "#table, #filelist .actions .btn")
    assert len(controls) == 7 + 7  # the toolbar, the table, 3 + 4 row buttons
    for control in controls:
        box = page.driver.execute_script("return arguments[0].getBoundingClientRect().toJSON()", control)
        assert control.is_displayed()
        assert 0 <= box["left"] and box["right"] <= inner, (control.get_attribute("id"), box)

    # The buttons work at this size: into the folder and out by its breadcrumb.
    page.click(page.name_link("docs"))
    page.wait_crumbs(["根目录", "docs"])
    page.click(page.crumb_link("根目录"))
    page.wait_names(["a rather long file name that has to wrap somewhere.txt", "docs"])
