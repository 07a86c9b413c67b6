/*
 * The client's words, in the page's language: the server writes that language's table
 * (asset/lang/) into the page as the JSON data block #texts.
 */
var pageTexts = null;

function textTable() {
    if (pageTexts === null) {
        var block = document.getElementById('texts');
        pageTexts = block ? JSON.parse(block.text) : {};
    }
    return pageTexts;
}

// t('key', a, b) is the word for `key` with {1}, {2} replaced by a, b.
function t(key) {
    var table = textTable();
    if (!table.hasOwnProperty(key)) {
        return key;
    }
    var values = arguments;
    return table[key].replace(/\{(\d)\}/g, function (whole, at) {
        return at < values.length ? String(values[at]) : whole;
    });
}
