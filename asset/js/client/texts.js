/*
 * The client's words, in the page's language: the server writes that language's table
 * (asset/lang/) into the page as the JSON data block #texts.
 *
 * t('key', a, b) is the word for `key` with {1}, {2} replaced by a, b.
 */
var t = (function () {
    var table = null;

    function loadedTable() {
        if (table === null) {
            var block = document.getElementById('texts');
            table = block ? JSON.parse(block.text) : {};
        }
        return table;
    }

    return function (key) {
        var words = loadedTable();
        if (!words.hasOwnProperty(key)) {
            return key;
        }
        var values = arguments;
        return words[key].replace(/\{(\d)\}/g, function (whole, at) {
            return at < values.length ? String(values[at]) : whole;
        });
    };
})();
